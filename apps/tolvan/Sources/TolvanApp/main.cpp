// The desktop application. `--show <window>` opens one window by name;
// with `--screenshot FILE.png` it renders that window offscreen to the file
// and exits, so a person or a test can look at it without a display.
// `--help` and `--version` answer before anything starts.

#include "TolvanAppViews/ApplicationShell.hpp"
#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/LiveResizeTracker.hpp"
#include "TolvanAppViews/MessageBoxAlertPresenter.hpp"
#include "TolvanAppViews/EffectsStripView.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/Screenshot.hpp"
#include "TolvanAppViews/ShowableWindows.hpp"
#include "TolvanAppViews/SupportActions.hpp"
#include "TolvanAppViews/SurfaceWindows.hpp"
#include "TolvanAppViews/SymbolImages.hpp"
#include "TolvanAppViews/UpdateViews.hpp"

#include "TolvanAppModel/AudioCaptureCheck.hpp"
#include "TolvanAppModel/FrontmostReporter.hpp"
#include "TolvanAppModel/SoundSourceImport.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "Platform/Syslog/Syslog.hpp"
#include "Backends/AudioBackends.hpp"

#include "Support/ProgramOptions.hpp"
#include "Support/UserFolders.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace {

struct Options {
    std::optional<std::string> showArgument;
    std::string show = "floating-panel";
    std::optional<std::string> screenshot;
    bool listWindows = false;
    // --help or --version, answered before anything else.
    std::optional<std::string> answered;
};

std::optional<Options> parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--show" && hasValue) {
            options.show = argv[++i];
            options.showArgument = options.show;
        } else if (argument == "--screenshot" && hasValue) {
            options.screenshot = argv[++i];
        } else if (argument == "--windows") {
            options.listWindows = true;
        } else if (argument == kelmar::ProgramOptions::helpOption || argument == kelmar::ProgramOptions::versionOption) {
            options.answered = argument;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

std::string usage()
{
    std::string text = "usage: Tolvan [--show WINDOW] [--screenshot FILE.png] | --windows | --help | --version\nwindows:";
    for (const auto& name : tolvan::showableWindowNames()) text += " " + name;
    text += "\nwithout --screenshot:";
    for (const auto& name : tolvan::runningWindowNames()) text += " " + name;
    return text + "\n";
}

void printUsage() { std::fputs(usage().c_str(), stderr); }

// A picture is taken in folders of its own, made for it and removed after
// it: the settings, state and caches a run writes (the local copy of the
// configuration, the application's settings, the plug-in scan's cache) never
// reach the installed application's, as the demo keeps its own. The
// session's runtime folder stays, so a running service still answers, and
// the user's configuration folder stays where the desktop's own settings
// (fonts, colours) are looked up, after the picture's own.
class PictureFolders {
public:
    PictureFolders()
    {
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern = std::string(temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp")
            + "/tolvan-screenshot-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;
        root_ = pattern;
        const std::string userConfiguration = kelmar::UserFolders::configuration().string();
        const char* configurationDirs = std::getenv("XDG_CONFIG_DIRS");
        const std::string dirs = userConfiguration + ":"
            + (configurationDirs != nullptr && configurationDirs[0] != '\0' ? configurationDirs : "/etc/xdg");
        ::setenv("XDG_CONFIG_DIRS", dirs.c_str(), 1);
        for (const auto& [variable, folder] : {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_STATE_HOME", "state"},
                                               std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"XDG_DATA_HOME", "data"}})
            ::setenv(variable, (root_ / folder).c_str(), 1);
    }
    ~PictureFolders()
    {
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    PictureFolders(const PictureFolders&) = delete;
    PictureFolders& operator=(const PictureFolders&) = delete;

    // False when no folder could be made: the picture is not taken.
    bool made() const { return !root_.empty(); }

private:
    std::filesystem::path root_;
};

} // namespace

int main(int argc, char** argv)
{
    const auto options = parse(argc, argv);
    if (!options) return kelmar::ProgramOptions::refuse(usage());
    if (options->answered) return *kelmar::ProgramOptions::answer(*options->answered, "Tolvan", usage());
    if (options->listWindows) {
        // One name a line, as `--show` takes it; a window that is only ever
        // rendered to a picture says so after a tab.
        for (const auto& name : tolvan::showableWindowNames()) {
            if (tolvan::opensInRunningApplication(name)) {
                std::printf("%s\n", name.c_str());
            } else {
                std::printf("%s\t(with --screenshot only)\n", name.c_str());
            }
        }
        return 0;
    }
    // A screenshot never needs a display: render offscreen unless the
    // caller chose a platform.
    if (options->screenshot && std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::optional<PictureFolders> pictureFolders;
    if (options->screenshot) {
        pictureFolders.emplace();
        if (!pictureFolders->made()) {
            std::fprintf(stderr, "Tolvan: could not make a temporary folder for the picture's settings: %s\n",
                         std::strerror(errno));
            return 1;
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("Tolvan");
    QApplication::setOrganizationDomain("quorvanetlabs.com");
    QApplication::setQuitOnLastWindowClosed(!options->screenshot.has_value());
    tolvan::registerApplicationFonts();

    // The permission probe asks the same audio system the service uses.
    // The simulated audio host when the environment names one (the demo),
    // else PipeWire.
    tolvan::backends::AudioBackendOptions audio;
    audio.pipewire.log = [](const std::string& line) { platform::syslog::log(line); };
    const std::string backend = tolvan::backends::audioBackendFromEnvironment();
    const auto choice = tolvan::backends::chooseAudioBackend(backend, audio);
    platform::syslog::log(choice.logLine);
    tolvan::AudioCaptureCheck::useAudioSystem(choice.hardware);
    // Started before the audio system answered, the setup's check looks for
    // it again; once found, it keeps the connection it made.
    tolvan::AudioCaptureCheck::lookAgainWhenUnreachable(
        [audio, backend, reached = !choice.none]() mutable -> std::shared_ptr<platform::audio::AudioHardware> {
            if (reached) return nullptr;
            auto again = tolvan::backends::chooseAudioBackend(backend, audio);
            reached = !again.none;
            if (!reached) return nullptr;
            platform::syslog::log(again.logLine);
            return std::move(again.hardware);
        });

    tolvan::TolvanClient::Environment environment;
    environment.alerts = std::make_shared<tolvan::MessageBoxAlertPresenter>();
    environment.importer = tolvan::importDefaultSoundSourceSettings;
    // Polls and redraws follow what is on screen, and the poll pauses while a
    // window is resized; a screenshot shows what it renders.
    if (!options->screenshot) {
        environment.surfaces = tolvan::currentSurfaceRole;
        environment.windowsInLiveResize = tolvan::anyWindowInLiveResize;
    }
    tolvan::TolvanClient client(std::move(environment));
    tolvan::AppShared::client = &client;
    if (!options->screenshot) tolvan::followWindowSurfaces(client);
    tolvan::installEffectsViews(&app);
    // Updates quit through the panel's Quit, which the shell sets to its own path.
    tolvan::installUpdateViews([] {
        if (const auto& quit = tolvan::MixerPanelActions::shared().quit) quit();
    });
    // Symbols follow the palette; the client announces many changes, the
    // palette seldom changes.
    bool symbolsLight = tolvan::Tokens::light;
    tolvan::installSymbolThemes(symbolsLight);
    QObject::connect(&client, &tolvan::TolvanClient::changed, [&symbolsLight] {
        if (tolvan::Tokens::light == symbolsLight) return;
        symbolsLight = tolvan::Tokens::light;
        tolvan::installSymbolThemes(symbolsLight);
    });

    if (!options->screenshot) {
        // The running application: its shell decides the first window (the
        // floating panel where no status area exists); --show asks for one.
        const auto& shown = options->showArgument;
        if (shown && !tolvan::opensInRunningApplication(*shown)) {
            std::fprintf(stderr, "Tolvan: no window named \"%s\"\n", shown->c_str());
            printUsage();
            return 2;
        }
        // A service without a display of its own learns the focus from here.
        tolvan::FrontmostReporter focus(client);
        tolvan::ApplicationShell shell(client);
        shell.start(shown == "floating-panel", shown);
        return app.exec();
    }

    // A picture shows the service's world when one answers: wait briefly for
    // its first status before building the window.
    QElapsedTimer waited;
    waited.start();
    // A refused connection is known at once; a slow service gets three seconds.
    while (!client.connected() && waited.elapsed() < 3000 && (waited.elapsed() < 300 || client.refreshInFlight()))
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (client.connected()) client.loadConfigNames();
    // Windows show the desktop pieces they reach (support, setup, uninstall)
    // as the running application wires them.
    tolvan::SupportActions::install();
    std::unique_ptr<QWidget> window = tolvan::makeShowableWindow(options->show);
    if (!window) {
        std::fprintf(stderr, "Tolvan: no window named \"%s\"\n", options->show.c_str());
        printUsage();
        return 2;
    }
    if (!tolvan::saveScreenshot(*window, *options->screenshot)) {
        std::fprintf(stderr, "Tolvan: could not write %s\n", options->screenshot->c_str());
        return 1;
    }
    return 0;
}
