// The TolvanService program: the per-user audio service, or, started with
// the tap-worker flag, the tap worker of one application.

#include "TolvanService/TolvanTapWorkerMain.hpp"

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    // A write to a tap worker (or to a service) that has gone must fail with
    // an error instead of ending this process.
    std::signal(SIGPIPE, SIG_IGN);
    if (tolvan::TolvanTapWorkerMain::runIfRequested(argc, argv)) return 0;
    std::puts("TolvanService: the audio service is not built yet.");
    return 0;
}
