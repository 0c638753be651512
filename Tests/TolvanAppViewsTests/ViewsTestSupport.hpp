#pragma once

// What the offscreen view tests share: waiting on Qt's event loop, and a
// client that talks only to the test's own stand-in for the service.

#include "TolvanAppModel/TolvanClient.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

// Runs the event loop until `done` holds; false once `milliseconds` pass first.
inline bool spinUntil(const std::function<bool()>& done, int milliseconds = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The child of `root` called `name`, or null.
template <typename T = QWidget>
T* find(QWidget& root, const QString& name)
{
    return root.findChild<T*>(name);
}

// The text of the label called `name` under `root`, or "<missing>".
inline std::string text(QWidget& root, const char* name)
{
    auto* l = root.findChild<QLabel*>(name);
    return l ? l->text().toStdString() : std::string("<missing>");
}

// A client whose requests go to `send`, storing its files under `storeBase`:
// it polls only when a test asks, its clock stands still, the mixer is its
// only surface, no window is being resized and the appearance is the
// system's default.
inline std::unique_ptr<tolvan::TolvanClient> offscreenClient(
    const std::filesystem::path& storeBase, decltype(tolvan::TolvanClient::Environment::send) send)
{
    tolvan::TolvanClient::Environment environment;
    environment.storeBase = storeBase;
    environment.send = std::move(send);
    environment.now = [] { return 0.0; };
    environment.surfaces = [] { return tolvan::SurfaceRole::mixer; };
    environment.windowsInLiveResize = [] { return false; };
    environment.interfaceStyle = [] { return std::string(); };
    environment.pollsOnTimer = false;
    return std::make_unique<tolvan::TolvanClient>(environment);
}
