// tolvan-intent: runs one of the application's actions against the running
// service, without the application. Started from the desktop's launcher
// (first argument "--notify"), it also shows the outcome as a desktop
// notification, since no terminal shows what it prints.

#include "TolvanAppModel/DesktopNotification.hpp"
#include "TolvanAppModel/TolvanIntents.hpp"
#include "TolvanCore/TolvanChannel.hpp"

#include <QCoreApplication>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const bool notify = !arguments.empty() && arguments.front() == tolvan::notifyOption;
    if (notify) arguments.erase(arguments.begin());
    const auto intents = tolvan::tolvanIntents(&tolvan::TolvanChannel::send);
    if (!notify) return tolvan::intents::runCommandLine(intents, arguments, std::cout, std::cerr);

    std::ostringstream out, err;
    const int status = tolvan::intents::runCommandLine(intents, arguments, out, err);
    std::cout << out.str();
    std::cerr << err.str();
    QCoreApplication application(argc, argv);
    const auto notice = tolvan::intentNotice(status, out.str(), err.str());
    tolvan::showDesktopNotification(notice.summary, notice.body);
    return status;
}
