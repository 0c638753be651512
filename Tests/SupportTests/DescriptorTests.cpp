#include "Support/DescriptorIO.hpp"
#include "Support/FileDescriptor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kelmar;

namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

struct Pipe {
    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            readEnd.reset(fds[0]);
            writeEnd.reset(fds[1]);
        }
    }
    FileDescriptor readEnd;
    FileDescriptor writeEnd;
};

TEST(FileDescriptor, OwnershipClosesExactlyOnce)
{
    Pipe pipe;
    const int r = pipe.readEnd.get();
    const int w = pipe.writeEnd.get();
    ASSERT_TRUE(isOpen(r) && isOpen(w));

    {
        FileDescriptor moved(std::move(pipe.readEnd));
        EXPECT_FALSE(pipe.readEnd.isOpen());
        EXPECT_EQ(moved.get(), r);
        EXPECT_TRUE(isOpen(r));
    }
    EXPECT_FALSE(isOpen(r)) << "the owner closes on destruction";

    const int released = pipe.writeEnd.release();
    EXPECT_EQ(released, w);
    EXPECT_FALSE(pipe.writeEnd.isOpen());
    EXPECT_TRUE(isOpen(w)) << "release hands the descriptor over unclosed";

    FileDescriptor owner(released);
    Pipe other;
    const int next = other.readEnd.release();
    owner.reset(next);
    EXPECT_FALSE(isOpen(w)) << "reset closes what was held";
    EXPECT_TRUE(isOpen(next));
    owner = FileDescriptor();
    EXPECT_FALSE(isOpen(next)) << "assignment closes what was held";
}

TEST(FileDescriptor, RaisesTheSoftOpenFileLimitToTheHardOne)
{
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max <= 64) GTEST_SKIP() << "the hard limit leaves no room below it";
    rlimit lowered = saved;
    lowered.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    const OpenFileLimit raised = raiseOpenFileLimit();
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(raised.error, 0);
    EXPECT_EQ(raised.before, 64u);
    EXPECT_EQ(raised.after, saved.rlim_max);
    EXPECT_EQ(now.rlim_cur, saved.rlim_max);
    // At the hard limit already: nothing to do.
    const OpenFileLimit again = raiseOpenFileLimit();
    EXPECT_EQ(again.before, again.after);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(FileDescriptor, CountsTheOpenDescriptorsAndReadsTheLimitsAsTheyAreNow)
{
    const auto before = openDescriptorCount();
    ASSERT_TRUE(before);
    std::vector<FileDescriptor> held;
    for (int i = 0; i < 10; ++i) held.emplace_back(::dup(STDERR_FILENO));
    EXPECT_EQ(openDescriptorCount(), *before + 10);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = *before + 10; // every descriptor it allows is taken
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const auto limits = openFileLimits();
    const auto atTheLimit = openDescriptorCount();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(limits.soft, *before + 10);
    EXPECT_EQ(limits.hard, saved.rlim_max == RLIM_INFINITY ? UINT64_MAX : saved.rlim_max);
    EXPECT_EQ(atTheLimit, *before + 10) << "none left to count with: all taken";
}

TEST(DescriptorIO, WholeTransfersThroughShortWrites)
{
    // More than a pipe holds, so the writer's calls come back short while
    // the reader drains in small pieces.
    Pipe pipe;
    std::string sent(1 << 20, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 31 + i / 7);
    std::vector<std::uint8_t> received(sent.size());
    DescriptorIO::ReadResult result{};
    std::thread reader([&] { result = DescriptorIO::readExactly(pipe.readEnd.get(), received.data(), received.size()); });
    EXPECT_EQ(DescriptorIO::writeAll(pipe.writeEnd.get(), sent), 0);
    reader.join();
    EXPECT_EQ(result.status, DescriptorIO::ReadStatus::complete);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), received.begin(),
        [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
}

TEST(DescriptorIO, EndOfStreamAndFailuresAreTold)
{
    Pipe pipe;
    ASSERT_EQ(DescriptorIO::writeAll(pipe.writeEnd.get(), "abc"), 0);
    pipe.writeEnd.reset();
    std::uint8_t buffer[8];
    const auto shortRead = DescriptorIO::readExactly(pipe.readEnd.get(), buffer, sizeof buffer);
    EXPECT_EQ(shortRead.status, DescriptorIO::ReadStatus::endOfStream);
    EXPECT_EQ(DescriptorIO::readSome(pipe.readEnd.get(), buffer, sizeof buffer), 0);

    const auto closed = DescriptorIO::readExactly(-1, buffer, sizeof buffer);
    EXPECT_EQ(closed.status, DescriptorIO::ReadStatus::failed);
    EXPECT_EQ(closed.error, EBADF);
    EXPECT_EQ(DescriptorIO::writeAll(-1, "x"), EBADF);
}

TEST(DescriptorIO, SendToGonePeerIsEPIPEWithoutSignal)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    FileDescriptor mine(fds[0]);
    ::close(fds[1]);
    const std::uint8_t bytes[] = {1, 2, 3};
    // Without MSG_NOSIGNAL the default SIGPIPE action would end this test.
    EXPECT_EQ(DescriptorIO::sendAll(mine.get(), bytes), EPIPE);
}

TEST(DescriptorIO, ReadGoesOnAfterAnInterruption)
{
    // A handler installed without SA_RESTART makes a blocked read return
    // EINTR; the whole read must still complete.
    struct sigaction action{};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    struct sigaction previous{};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    Pipe pipe;
    std::uint8_t buffer[4] = {};
    std::atomic<bool> started{false};
    DescriptorIO::ReadResult result{};
    std::thread reader([&] {
        started = true;
        result = DescriptorIO::readExactly(pipe.readEnd.get(), buffer, sizeof buffer);
    });
    while (!started) std::this_thread::yield();
    // Time for the reader to block in read(2) and then take the signal
    // there: nothing outside the thread tells when it blocks. A signal that
    // comes early leaves the read uninterrupted, so the test can only pass
    // without having checked, never fail for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::pthread_kill(reader.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(DescriptorIO::writeAll(pipe.writeEnd.get(), "wxyz"), 0);
    reader.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(result.status, DescriptorIO::ReadStatus::complete);
    EXPECT_EQ(std::string(buffer, buffer + 4), "wxyz");
}

} // namespace
