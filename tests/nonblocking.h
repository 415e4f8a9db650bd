// Runs a program between two non-blocking pipes, as a shell pipeline can leave them: the input
// comes in two parts with a pause between them, and the output is read only after a pause, so
// that the program's reads and writes find their pipe not ready.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "run.h"

inline Outcome run_nonblocking(const std::string& program, const std::vector<std::string>& args,
                               const std::string& input) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        return {};
    }
    ::fcntl(in[0], F_SETFL, O_NONBLOCK);
    ::fcntl(out[1], F_SETFL, O_NONBLOCK);
    const pid_t pid = start(program, args, {"", in[0], out[1], err[1]});
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    auto drain = [](int fd, std::string& into, int pause_ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            into.append(buf, static_cast<size_t>(n));
        ::close(fd);
    };
    Outcome r;
    std::thread out_reader(drain, out[0], std::ref(r.out), 200);
    std::thread err_reader(drain, err[0], std::ref(r.err), 0);
    const size_t half = input.size() / 2;
    bool ok = write_all(in[1], input.data(), half);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ok = write_all(in[1], input.data() + half, input.size() - half) && ok;
    ::close(in[1]);
    out_reader.join();
    err_reader.join();
    r.status = finish(pid);
    if (!ok) r.status = -1;
    return r;
}
