#include "TestSupport/ProcessIdentity.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// A child that waits to be signalled.
pid_t waitingChild()
{
    const pid_t child = ::fork();
    if (child == 0) {
        for (;;) ::pause();
    }
    return child;
}

TEST(ProcessIdentity, SignalsTheProcessItWasTakenFromAndNoneOnceThatOneIsGone)
{
    const pid_t child = waitingChild();
    ASSERT_GT(child, 0);
    const ProcessIdentity identity = identityOf(child);
    ASSERT_NE(identity.startTime, 0u);
    EXPECT_TRUE(stillRuns(identity));

    ASSERT_TRUE(signalIfStill(identity, SIGKILL));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // Reaped: its id is free for any process. A later holder of it is
    // stood in for by the test's parent (started long before the child, so
    // at another time; signal 0 only asks whether it could be signalled).
    EXPECT_FALSE(stillRuns(identity));
    EXPECT_FALSE(signalIfStill(identity, 0));
    ProcessIdentity reused = identity;
    reused.pid = ::getppid();
    ASSERT_EQ(::kill(reused.pid, 0), 0);
    EXPECT_FALSE(signalIfStill(reused, 0)) << "would signal a process the identity was not taken from";
}

TEST(ProcessIdentity, NoneIsTakenOfAnIdNothingRunsUnder)
{
    const pid_t child = waitingChild();
    ASSERT_GT(child, 0);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const ProcessIdentity identity = identityOf(child);
    EXPECT_EQ(identity.startTime, 0u);
    EXPECT_FALSE(signalIfStill(identity, 0));
}

} // namespace
