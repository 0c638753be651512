// tolvan-intent: runs one of the application's actions against the running
// service, without the application.

#include "TolvanAppModel/TolvanIntents.hpp"
#include "TolvanCore/TolvanChannel.hpp"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return platform::intents::runCommandLine(tolvan::tolvanIntents(&tolvan::TolvanChannel::send), arguments,
        std::cout, std::cerr);
}
