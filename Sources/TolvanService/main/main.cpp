// The TolvanService program: the per-user audio service, or, started with
// the tap-worker flag, the tap worker of one application.

#include "TolvanService/ServiceMain.hpp"
#include "TolvanService/TolvanTapWorkerMain.hpp"

#include <csignal>

int main(int argc, char** argv)
{
    // A write to a connection, a tap worker or a service that has gone must
    // fail with an error instead of ending this process.
    std::signal(SIGPIPE, SIG_IGN);
    if (tolvan::TolvanTapWorkerMain::runIfRequested(argc, argv)) return 0;
    return tolvan::ServiceMain::run();
}
