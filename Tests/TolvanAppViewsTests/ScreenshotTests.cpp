#include "TestSupport/TempDir.hpp"

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The program's screenshot mode, run as a person would: it must render each
// named window offscreen, write a PNG and exit 0; an unknown name fails. It
// keeps folders of its own: the installed application's settings, state and
// caches in the user's home are left as they were.
TEST(ScreenshotMode, WritesAPictureOfTheNamedWindowAndRefusesUnknownNames)
{
    TempDir folder;
    const auto home = folder.path() / "home";
    const auto pictures = folder.path() / "pictures";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(pictures);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& variable : homeVariables(home)) {
        const auto equals = variable.find('=');
        environment.insert(QString::fromStdString(variable.substr(0, equals)),
                           QString::fromStdString(variable.substr(equals + 1)));
    }
    const QString file = QString::fromStdString((pictures / "panel.png").string());

    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(TOLVAN_PROGRAM, {"--show", "floating-panel", "--screenshot", file});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    const QImage image(file);
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 0);

    // Every window the program lists renders, with no service to talk to too.
    program.start(TOLVAN_PROGRAM, {"--windows"});
    ASSERT_TRUE(program.waitForFinished(30000));
    // One name a line; one only ever rendered to a picture says so after a tab.
    QStringList names, picturesOnly;
    for (const QString& line : QString::fromUtf8(program.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split('\t');
        names.append(fields[0]);
        if (fields.size() > 1) picturesOnly.append(fields[0]);
    }
    for (const char* expected : {"devices", "scenes", "groups", "settings", "smart", "setup", "tray-panel", "plugin-browser"})
        EXPECT_TRUE(names.contains(expected)) << expected;
    for (const char* older : {"configs", "menu-bar-panel", "audio-unit-browser"})
        EXPECT_FALSE(names.contains(older)) << older;
    EXPECT_TRUE(picturesOnly.contains("update-bar"));
    EXPECT_FALSE(picturesOnly.contains("setup"));
    for (const QString& name : names) {
        const QString picture = QString::fromStdString((pictures / (name.toStdString() + ".png")).string());
        program.start(TOLVAN_PROGRAM, {"--show", name, "--screenshot", picture});
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitCode(), 0) << name.toStdString() << ": " << program.readAllStandardError().toStdString();
        EXPECT_FALSE(QImage(picture).isNull()) << name.toStdString();
    }

    program.start(TOLVAN_PROGRAM, {"--show", "no-such-window", "--screenshot", file});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_NE(program.exitCode(), 0);

    // No picture wrote the user's settings (the configuration's local copy,
    // the application's settings), state or plug-in scan cache.
    for (const auto& own : {home / ".config" / "tolvan", home / ".config" / "Tolvan", home / ".local" / "state" / "tolvan",
                            home / ".cache" / "tolvan"}) {
        std::vector<std::string> written;
        if (std::filesystem::exists(own))
            for (const auto& entry : std::filesystem::recursive_directory_iterator(own))
                written.push_back(entry.path().lexically_relative(home).string());
        EXPECT_FALSE(std::filesystem::exists(own)) << "the pictures wrote " << testing::PrintToString(written);
    }

    // The running application refuses a name it does not open before it starts anything.
    for (const char* name : {"no-such-window", "update-bar"}) {
        program.start(TOLVAN_PROGRAM, {"--show", name});
        ASSERT_TRUE(program.waitForFinished(30000)) << name;
        EXPECT_EQ(program.exitCode(), 2) << name;
        EXPECT_TRUE(program.readAllStandardError().contains("no window named")) << name;
    }
}

} // namespace
