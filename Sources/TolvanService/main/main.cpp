// The TolvanService program: the per-user audio service, or, started with
// the tap-worker flag, the tap worker of one application.

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    // A write to a tap worker (or to a service) that has gone must fail with
    // an error instead of ending this process.
    std::signal(SIGPIPE, SIG_IGN);
    (void)argc;
    (void)argv;
    std::puts("TolvanService: the audio service is not built yet.");
    return 0;
}
