// The descriptor layer against real descriptors: pipes that deliver an octet at a time,
// files, /dev/full.
#include "sysio/sysio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "run.h"

namespace {

// A pipe whose writer sends text one octet at a time, from a child process.
int trickling_pipe(const std::string& text, pid_t& writer) {
    return feeding_pipe(
        [&](int fd) {
            for (char c : text) {
                if (::write(fd, &c, 1) != 1) return;
                ::usleep(200);
            }
        },
        writer);
}

TEST(ReadCount, FillsTheCountAcrossShortPipeReads) {
    pid_t writer = -1;
    const int fd = trickling_pipe("0123456789ABCDEFGHIJ", writer);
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
    EXPECT_EQ(finish(writer), 0);
}

TEST(ReadCount, FileLargerThanTheReadAheadBlock) {
    Scratch dir;
    const std::string path = (dir / "file").string();
    std::string text;
    for (int i = 0; i < 700000; ++i)
        text += static_cast<char>(i * 7 % 251);
    write_file(path, text);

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
}

TEST(OpenRead, RefusesDirectoriesAndMissingFiles) {
    EXPECT_EQ(sysio::open_read("/tmp"), -1);
    EXPECT_EQ(sysio::open_read("/nonexistent/trace"), -1);
    EXPECT_EQ(sysio::open_read(""), -1);
}

TEST(WriteText, StoresLineFeedsAsCrLfAndNothingElseChanges) {
    Scratch dir;
    const std::string path = (dir / "file").string();
    const int fd = sysio::open_write(path.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sysio::write_text(fd, "a\nb\r\n\n", 6), 6);
    // Enough to pass several output blocks, with line feeds straddling their edges.
    std::string big, expected = "a\r\nb\r\r\n\r\n";
    for (int i = 0; i < 300000; ++i) {
        big += (i % 5 == 0) ? '\n' : static_cast<char>('A' + i % 26);
        expected +=
            (i % 5 == 0) ? std::string("\r\n") : std::string(1, static_cast<char>('A' + i % 26));
    }
    EXPECT_EQ(sysio::write_text(fd, big.data(), big.size()), static_cast<long>(big.size()));
    EXPECT_EQ(sysio::close(fd), 0);
    EXPECT_EQ(read_file(path), expected);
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
    Scratch dir;
    const std::string path = (dir / "file").string();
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
    EXPECT_TRUE(read_file(path) == expected);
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
    Scratch dir;
    const std::string path = (dir / "file").string();
    write_file(path, "old contents");
    const int fd = sysio::open_write(path.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sysio::close(fd), 0);
    EXPECT_EQ(read_file(path), "");
}

}  // namespace
