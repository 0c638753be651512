#pragma once

// The one Qt application object of a process that runs harnesses of the
// desktop application's client side; made on first use, never destroyed
// (the harnesses' own state outlives every input).

#include <QCoreApplication>

namespace fuzz {

inline QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv);
    return *instance;
}

} // namespace fuzz
