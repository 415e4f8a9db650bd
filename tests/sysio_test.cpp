// The descriptor layer against real descriptors: pipes that deliver an octet at a time,
// files, /dev/full.
#include "sysio/sysio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// A pipe whose writer sends text one octet at a time, from a child process.
int trickling_pipe(const std::string& text) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    if (::fork() == 0) {
        ::close(fds[0]);
        for (char c : text) {
            if (::write(fds[1], &c, 1) != 1) ::_exit(1);
            ::usleep(200);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    return fds[0];
}

std::string temp_path() {
    char path[] = "/tmp/lnkshow-sysio-XXXXXX";
    const int fd = ::mkstemp(path);
    ::close(fd);
    return path;
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ReadCount, FillsTheCountAcrossShortPipeReads) {
    const int fd = trickling_pipe("0123456789ABCDEFGHIJ");
    char buf[16] = {};
    EXPECT_EQ(sysio::at_eof(fd), 0);
    EXPECT_EQ(sysio::read_count(fd, buf, 8), 8);
    EXPECT_EQ(std::string(buf, 8), "01234567");
    EXPECT_EQ(sysio::read_count(fd, buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), "89ABCDEFGH");
    EXPECT_EQ(sysio::at_eof(fd), 0);
    // Fewer octets left than asked for: the count read, then the end of the file.
    EXPECT_EQ(sysio::read_count(fd, buf, 8), 2);
    EXPECT_EQ(std::string(buf, 2), "IJ");
    EXPECT_EQ(sysio::at_eof(fd), 1);
    EXPECT_EQ(sysio::read_count(fd, buf, 8), 0);
    sysio::close(fd);
    ::wait(nullptr);
}

TEST(ReadCount, FileLargerThanTheReadAheadBlock) {
    const std::string path = temp_path();
    std::string text;
    for (int i = 0; i < 700000; ++i)
        text += static_cast<char>(i * 7 % 251);
    std::ofstream(path, std::ios::binary) << text;

    const int fd = sysio::open_read(path.c_str());
    ASSERT_GE(fd, 0);
    std::string back;
    char buf[9000];
    for (size_t n = 1; sysio::at_eof(fd) == 0; n = n % 8999 + 1) {
        const long got = sysio::read_count(fd, buf, n);
        ASSERT_GT(got, 0);
        back.append(buf, static_cast<size_t>(got));
    }
    EXPECT_EQ(back, text);
    sysio::close(fd);
    ::unlink(path.c_str());
}

TEST(OpenRead, RefusesDirectoriesAndMissingFiles) {
    EXPECT_EQ(sysio::open_read("/tmp"), -1);
    EXPECT_EQ(sysio::open_read("/nonexistent/trace"), -1);
    EXPECT_EQ(sysio::open_read(""), -1);
}

TEST(WriteText, StoresLineFeedsAsCrLfAndNothingElseChanges) {
    const std::string path = temp_path();
    const int fd = sysio::open_write(path.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sysio::write_text(fd, "a\nb\r\n\n", 6), 6);
    // Enough to pass several output blocks, with line feeds straddling their edges.
    std::string big, expected = "a\r\nb\r\r\n\r\n";
    for (int i = 0; i < 300000; ++i) {
        big += (i % 5 == 0) ? '\n' : static_cast<char>('A' + i % 26);
        expected += (i % 5 == 0) ? std::string("\r\n") : std::string(1, 'A' + i % 26);
    }
    EXPECT_EQ(sysio::write_text(fd, big.data(), big.size()), static_cast<long>(big.size()));
    EXPECT_EQ(sysio::close(fd), 0);
    EXPECT_EQ(file_text(path), expected);
    ::unlink(path.c_str());
}

TEST(WriteText, FullDeviceFailsAndStaysFailed) {
    const int fd = sysio::open_write("/dev/full");
    ASSERT_GE(fd, 0);
    std::string line(1000, 'x');
    long rc = 0;
    // The failure shows once the output block is written out.
    for (int i = 0; i < 1000 && rc >= 0; ++i)
        rc = sysio::write_text(fd, line.data(), line.size());
    if (rc >= 0) rc = sysio::flush(fd);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(sysio::write_text(fd, "x", 1), -1);
    EXPECT_EQ(sysio::close(fd), -1);
}

TEST(WriteLine, AddsCrLfAfterTheTextInStepWithTextWrites) {
    const std::string path = temp_path();
    const int fd = sysio::open_write(path.c_str());
    ASSERT_GE(fd, 0);
    std::string expected;
    // After one octet, line ends alone fall on odd offsets, so one of them starts on the last
    // octet of an output block.
    EXPECT_EQ(sysio::write_text(fd, "x", 1), 1);
    expected += "x";
    for (int i = 0; i < 200000; ++i) {
        EXPECT_EQ(sysio::write_line(fd, "", 0), 1);
        expected += "\r\n";
    }
    // Lines of every length up to 400, mixed with text writes, pass many block edges; one
    // line is longer than a whole block.
    for (size_t n = 0; n < 400 * 8; ++n) {
        const std::string line(n / 8, static_cast<char>('A' + n % 26));
        EXPECT_EQ(sysio::write_line(fd, line.data(), line.size()),
                  static_cast<long>(line.size() + 1));
        EXPECT_EQ(sysio::write_text(fd, "\n-", 2), 2);
        expected += line + "\r\n\r\n-";
    }
    const std::string huge(300000, 'h');
    EXPECT_EQ(sysio::write_line(fd, huge.data(), huge.size()), 300001);
    expected += huge + "\r\n";
    EXPECT_EQ(sysio::close(fd), 0);
    // Compared whole, not printed: the texts run to megabytes.
    EXPECT_TRUE(file_text(path) == expected);
    ::unlink(path.c_str());
}

TEST(WriteLine, FullDeviceFailsAndStaysFailedForBothKindsOfWrite) {
    const int fd = sysio::open_write("/dev/full");
    ASSERT_GE(fd, 0);
    const std::string line(1000, 'x');
    long rc = 0;
    for (int i = 0; i < 1000 && rc >= 0; ++i)
        rc = sysio::write_line(fd, line.data(), line.size());
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(sysio::write_line(fd, "x", 1), -1);
    EXPECT_EQ(sysio::write_text(fd, "x", 1), -1);
    EXPECT_EQ(sysio::close(fd), -1);
}

TEST(OpenWrite, TruncatesAnExistingFile) {
    const std::string path = temp_path();
    std::ofstream(path) << "old contents";
    const int fd = sysio::open_write(path.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sysio::close(fd), 0);
    EXPECT_EQ(file_text(path), "");
    ::unlink(path.c_str());
}

}  // namespace
