#pragma once

// A desktop notification (org.freedesktop.Notifications on the session
// bus), for what a program the desktop started, with no terminal, must tell
// the user.

#include <string>

namespace tolvan {

// Shows it with Tolvan's icon; false when no notification server answers
// within a few seconds. Needs a QCoreApplication.
bool showDesktopNotification(const std::string& summary, const std::string& body);

} // namespace tolvan
