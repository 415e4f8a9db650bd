// Runs the built programs as a user would: in a folder of their own, on descriptors the test
// chooses, with standard output and error kept apart in memory.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"

struct Outcome {
    int status = -1;  // the exit status, or 128 + the signal that ended the process
    std::string out, err;
};

// A memory file to take a child's output, read back whole once the child has ended.
struct MemFile {
    int fd = ::memfd_create("capture", MFD_CLOEXEC);
    MemFile() = default;
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;
    ~MemFile() { ::close(fd); }
    std::string text() const {
        std::string s;
        char buf[65536];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd, buf, sizeof buf, at);
            if (n <= 0) return s;
            s.append(buf, static_cast<size_t>(n));
            at += n;
        }
    }
};

// How a child starts: its folder, and the descriptors it gets as standard input, output and
// error (-1: left closed). With ignore_sigpipe it starts as from a shell that ignores SIGPIPE,
// so a write to a closed pipe fails with EPIPE.
// address_space, when not 0, is the child's limit on its address space (RLIMIT_AS), in octets.
struct Child {
    std::filesystem::path dir;
    int in = -1, out = -1, err = -1;
    bool ignore_sigpipe = false;
    rlim_t address_space = 0;
};

inline pid_t start(const std::string& program, const std::vector<std::string>& args,
                   const Child& how) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGPIPE, how.ignore_sigpipe ? SIG_IGN : SIG_DFL);
        const rlimit limit{how.address_space, how.address_space};
        if (how.address_space != 0 && ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
        if (!how.dir.empty() && ::chdir(how.dir.c_str()) != 0) ::_exit(127);
        // Moved above the standard three first, so that no dup2 overwrites a later source.
        int fds[3] = {how.in, how.out, how.err};
        for (int& fd : fds)
            if (fd >= 0 && fd < 3) fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        for (int std_fd = 0; std_fd < 3; ++std_fd) {
            if (fds[std_fd] < 0) {
                ::close(std_fd);
            } else {
                ::dup2(fds[std_fd], std_fd);
            }
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

constexpr int kHung = -1;

// The exit status (128 + the signal for a killed process); a process that has not ended after
// a minute is killed and reported as hung, so a hang fails its test instead of the suite.
inline int finish(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    auto pause = std::chrono::microseconds(50);
    while (std::chrono::steady_clock::now() < deadline) {
        int ws = 0;
        if (::waitpid(pid, &ws, WNOHANG) == pid)
            return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        ::usleep(static_cast<useconds_t>(pause.count()));
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return kHung;
}

// Where a run's standard input comes from and its standard output goes: a file name, or
// nothing for /dev/null and memory; and the limit on its address space, if any.
struct Redirect {
    std::string in;            // empty: /dev/null
    std::string out;           // empty: kept in Outcome::out
    rlim_t address_space = 0;  // octets; 0: no limit
};

// Runs program with args in dir and waits for it.
inline Outcome run_in(const std::filesystem::path& dir, const std::string& program,
                      const std::vector<std::string>& args, const Redirect& redirect = {}) {
    const std::string in_path = redirect.in.empty() ? "/dev/null" : redirect.in;
    const int in = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw std::runtime_error("cannot open " + in_path);
    const int out_file =
        redirect.out.empty() ? -1 : ::open(redirect.out.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (!redirect.out.empty() && out_file < 0) {
        ::close(in);
        throw std::runtime_error("cannot open " + redirect.out);
    }
    MemFile out, err;
    const pid_t pid =
        start(program, args,
              {dir, in, out_file >= 0 ? out_file : out.fd, err.fd, false, redirect.address_space});
    ::close(in);
    if (out_file >= 0) ::close(out_file);
    Outcome r;
    r.status = finish(pid);
    r.out = out.text();
    r.err = err.text();
    return r;
}

// Runs program with args in dir, standard input from the file stdin_path (empty: /dev/null).
inline Outcome run_in(const std::filesystem::path& dir, const std::string& program,
                      const std::vector<std::string>& args, const std::string& stdin_path) {
    return run_in(dir, program, args, Redirect{stdin_path, ""});
}

inline bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t k = ::write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += static_cast<size_t>(k);
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Runs feed(fd) in a child process that holds only the write end of a pipe, and returns the
// read end (-1 when no pipe could be made). The child ends when feed returns or the reader
// has gone; finish(pid) collects it.
inline int feeding_pipe(const std::function<void(int)>& feed, pid_t& pid) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return -1;
    pid = ::fork();
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_IGN);
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != p[1]) ::close(fd);
        feed(p[1]);
        ::_exit(0);
    }
    ::close(p[1]);
    return p[0];
}

// Builds a binary trace from its text description with the trace builder.
inline void make_trace(const std::filesystem::path& path, const std::string& text) {
    const auto text_path = path.string() + ".txt";
    write_file(text_path, text);
    const Outcome r = run_in(path.parent_path(), MKTRACE_BIN, {text_path, path.string()});
    std::filesystem::remove(text_path);
    if (r.status != 0) throw std::runtime_error("mktrace: " + r.err);
}
