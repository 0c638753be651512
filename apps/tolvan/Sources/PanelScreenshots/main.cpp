// Renders the mixer panel offscreen in the states a reviewer wants to see:
// light and dark, live and custom order, Solo on, search open, the service
// offline, the service restarting, and a restart due after an upgrade. It
// talks to the service of $HOME like the application.
// Then a sheet of application rows in each of their states (playing,
// muted, boosted, redirected, bypassed, soloed, with pinned chips ...), in
// the regular and the compact layout, from a status of its own.
//
//   tolvan-panel-screenshots OUTPUT_FOLDER

#include "TolvanAppViews/AppRowView.hpp"
#include "TolvanAppViews/EffectsStripView.hpp"
#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/StableMenus.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/SymbolImages.hpp"

#include "TolvanAppModel/AppMeterModel.hpp"
#include "TolvanAppModel/EffectsStripModel.hpp"
#include "TolvanAppModel/MixerPanelModel.hpp"
#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/DeviceSettings.hpp"
#include "TolvanCore/ServiceRun.hpp"
#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include "Support/ProgramOptions.hpp"

#include "KelmarCore/OverdriveSettings.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

using namespace tolvan;

namespace {

bool spinUntil(const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

void spinFor(int milliseconds)
{
    spinUntil([] { return false; }, milliseconds);
}

TolvanClient::Environment environment(bool offline)
{
    TolvanClient::Environment e;
    e.surfaces = [] { return SurfaceRole::mixer; };
    e.windowsInLiveResize = [] { return false; };
    e.interfaceStyle = [] { return std::string(); };
    e.pollsOnTimer = false;
    if (offline) e.send = [](const TolvanRequest&, double) -> TolvanReply { throw std::runtime_error("offline"); };
    return e;
}

void setTheme(TolvanClient& client, bool light)
{
    client.mutableLocalConfig().ui.theme = light ? "light" : "dark";
    client.applyTheme();
    installSymbolThemes(Tokens::light);
}

bool shoot(TolvanClient& client, const std::filesystem::path& file, const std::function<void(MixerPanelView&)>& setup)
{
    MixerPanelView panel(client);
    panel.resize(900, 760);
    // Shown (offscreen) as the application shows it: a hidden panel's layouts
    // are not run again when a strip opens, and the picture would squeeze it.
    panel.show();
    setup(panel);
    // Let requests the setup sent come back and the panel redraw.
    for (int i = 0; i < 6; ++i) {
        if (!client.refreshInFlight()) client.refresh();
        spinFor(150);
    }
    panel.refreshNow();
    spinFor(150);
    const bool saved = panel.grab().save(QString::fromStdString(file.string()), "PNG");
    std::printf("%s %s\n", saved ? "wrote" : "could not write", file.c_str());
    return saved;
}

// The simulated applications have no desktop entries of their own; these
// give them icons from the installed icon theme, as installed programs have.
void writeDesktopEntries(const std::filesystem::path& data)
{
    const std::pair<const char*, const char*> entries[] = {
        {"com.example.music", "multimedia-audio-player"}, {"com.example.browser", "internet-web-browser"},
        {"com.example.call", "accessories-camera"},       {"com.example.video", "multimedia-video-player"},
        {"com.example.game", "applications-games"},       {"com.example.notes", "accessories-text-editor"},
        {"com.example.studio", "applications-multimedia"},
    };
    std::filesystem::create_directories(data / "applications");
    for (const auto& [id, icon] : entries)
        std::ofstream(data / "applications" / (std::string(id) + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << id << "\nIcon=" << icon << "\n";
}

// A client whose service is this program: it answers every request with ok
// and shows the status it is given.
TolvanClient::Environment sheetEnvironment(const std::filesystem::path& home)
{
    auto e = environment(false);
    e.storeBase = home;
    e.send = [](const TolvanRequest&, double) { return TolvanReply{true, "", std::nullopt, std::nullopt}; };
    return e;
}

AppLiveStatus rowApp(const std::string& id, const std::string& name)
{
    AppLiveStatus a;
    a.id = id;
    a.displayName = name;
    a.isRunning = true;
    a.isPlayingAudio = true;
    a.engaged = true;
    a.volume = 0.72;
    a.addedLatencyMS = 10.4;
    a.addedLatencySamples = 499;
    return a;
}

kelmar::EffectSlot slot(const std::string& id, kelmar::EffectKind kind, const std::string& nickname, bool bypassed)
{
    kelmar::EffectSlot s;
    s.id = id;
    s.kind = kind;
    s.nickname = nickname;
    s.bypassed = bypassed;
    return s;
}

// Every state a row shows, one row each, under a caption naming it.
bool shootRows(const std::filesystem::path& file, bool light, bool compact)
{
    // Two statuses: most rows under a Solo list that is present but empty
    // (the S buttons show, nothing is silenced); the Solo rows under one
    // that holds the soloed application.
    QTemporaryDir home;
    QTemporaryDir soloHome;
    TolvanClient client(sheetEnvironment(home.path().toStdString()));
    TolvanClient soloClient(sheetEnvironment(soloHome.path().toStdString()));
    for (TolvanClient* c : {&client, &soloClient}) {
        c->mutableLocalConfig().ui.theme = light ? "light" : "dark";
        c->applyTheme();
    }
    installSymbolThemes(Tokens::light);

    DeviceLiveStatus speakers;
    speakers.id = "BuiltInSpeakerDevice";
    speakers.name = "Built-in Speakers";
    speakers.transport = DeviceLiveStatus::Transport::builtin;
    speakers.isOutput = true;
    DeviceLiveStatus headphones;
    headphones.id = "HeadphonesDevice";
    headphones.name = "Studio Headphones";
    headphones.transport = DeviceLiveStatus::Transport::bluetooth;
    headphones.isOutput = true;
    TolvanStatus status;
    status.devices = {speakers, headphones};
    status.defaultOutputUID = speakers.id;
    status.anyEngaged = true;

    struct Row {
        std::string caption;
        AppLiveStatus app;
        bool solo = false;
    };
    std::vector<Row> rows;
    auto playing = rowApp("com.example.music", "Music Player");
    rows.push_back({"Playing, measured, favourite", playing});
    auto muted = rowApp("com.example.call", "Video Call");
    muted.muted = true;
    muted.isPlayingAudio = false;
    muted.secondsSinceAudio = 12;
    rows.push_back({"Muted, heard 12 s ago", muted});
    auto boosted = rowApp("com.example.video", "Video Player");
    boosted.boost = 2;
    rows.push_back({"Boosted 2\u00d7", boosted});
    auto redirected = rowApp("com.example.browser", "Web Browser");
    redirected.redirectUID = headphones.id;
    rows.push_back({"Redirected to the headphones", redirected});
    auto bypassed = rowApp("com.example.game", "Arcade Game");
    bypassed.engaged = false;
    bypassed.directLocked = true;
    rows.push_back({"True bypass", bypassed});
    auto soloed = rowApp("com.example.studio", "Studio Recorder");
    soloed.soloed = true;
    rows.push_back({"Soloed, selected", soloed, true});
    auto silenced = rowApp("com.example.notes", "Voice Notes");
    silenced.volume = 0.5;
    rows.push_back({"Silenced by Solo, pinned effects", silenced, true});
    auto disconnected = rowApp("com.example.podcasts", "Podcast Catcher");
    disconnected.redirectUID = "USB-Interface-7";
    disconnected.engaged = false;
    disconnected.isPlayingAudio = false;
    disconnected.volume = 0.25;
    disconnected.controlIssue = "The audio system refused the tap for this app.";
    rows.push_back({"Pinned to a missing device, control unavailable, no icon", disconnected});
    for (const auto& row : rows) status.apps.push_back(row.app);
    status.engagedCount = 6;
    status.soloAppIDs = std::vector<std::string>{};
    client.setStatus(status);
    status.soloAppIDs = std::vector<std::string>{soloed.id};
    soloClient.setStatus(status);
    client.meter(playing.id).setSegments(7);
    client.meter(boosted.id).setSegments(10);
    client.meter(redirected.id).setSegments(5);
    soloClient.meter(soloed.id).setSegments(8);

    AppAudioState favourite;
    favourite.id = playing.id;
    favourite.displayName = playing.displayName;
    favourite.favorite = true;
    AppAudioState chips;
    chips.id = silenced.id;
    chips.displayName = silenced.displayName;
    chips.chain.slots = {slot("eq", kelmar::EffectKind::eq10, "", false),
                         slot("comp", kelmar::EffectKind::compressor, "", true),
                         slot("voice", kelmar::EffectKind::noiseSuppressor, "Voice & Room", false)};
    chips.pinnedEffectIDs = {"eq", "comp", "voice", "deleted"};
    AppAudioState boostedChain;
    boostedChain.id = boosted.id;
    boostedChain.displayName = boosted.displayName;
    boostedChain.chain.overdrive = kelmar::OverdriveSettings(2);
    DeviceSettings missing;
    missing.id = disconnected.redirectUID;
    missing.nickname = "Desk interface";
    for (TolvanClient* c : {&client, &soloClient}) {
        c->mutableLocalConfig().apps = {favourite, chips, boostedChain};
        c->mutableLocalConfig().devices = {missing};
    }
    PanelState::shared().setSelectedAppID(soloed.id);

    QWidget sheet;
    sheet.setAutoFillBackground(true);
    QPalette palette = sheet.palette();
    palette.setColor(QPalette::Window, qColor(Tokens::panel()));
    sheet.setPalette(palette);
    auto* column = new QVBoxLayout(&sheet);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(0);
    for (const auto& row : rows) {
        const AppLiveStatus& a = row.app;
        TolvanClient& owner = row.solo ? soloClient : client;
        auto* title = new QLabel(QString::fromStdString(row.caption));
        title->setFont(font(Tokens::sans(10, FontWeight::semibold)));
        QPalette p = title->palette();
        p.setColor(QPalette::WindowText, qColor(Tokens::faint()));
        title->setPalette(p);
        title->setContentsMargins(12, 8, 12, 2);
        column->addWidget(title);
        AppRowInputs in;
        in.app = a;
        in.pinned = owner.appConfig(a.id).favorite;
        in.selected = a.id == soloed.id;
        in.compact = compact;
        column->addWidget(makeAppRow(in, owner, &sheet));
        auto* line = new QFrame;
        line->setFixedHeight(1);
        line->setStyleSheet(QString("background: %1;").arg(qColor(Tokens::panelEdge()).name(QColor::HexArgb)));
        column->addWidget(line);
    }
    sheet.resize(compact ? 600 : 960, sheet.sizeHint().height());
    sheet.show();
    // Icons are looked up off the main thread; let them arrive.
    spinFor(600);
    bool saved = sheet.grab().save(QString::fromStdString(file.string()), "PNG");
    std::printf("%s %s\n", saved ? "wrote" : "could not write", file.c_str());
    if (!compact) {
        // The menus of the first row: its context menu, output and boost.
        QWidget* first = sheet.findChild<QWidget*>(QString::fromStdString("app-row-" + rows.front().app.id));
        const auto shootMenu = [&](QMenu* menu, const std::string& name) {
            if (!menu) return false;
            menu->popup(QPoint(0, 0));
            spinFor(100);
            const auto menuFile = file.parent_path() / (file.stem().string() + "-" + name + ".png");
            const bool ok = menu->grab().save(QString::fromStdString(menuFile.string()), "PNG");
            std::printf("%s %s\n", ok ? "wrote" : "could not write", menuFile.c_str());
            menu->hide();
            return ok;
        };
        std::unique_ptr<QMenu> rowMenu(appRowContextMenu(first));
        saved &= shootMenu(rowMenu.get(), "row-menu");
        for (const char* name : {"redirect", "boost"})
            if (auto* button = first->findChild<StableMenuButton*>(name)) saved &= shootMenu(button->menu(), std::string(name) + "-menu");
    }
    PanelState::shared().setSelectedAppID(std::nullopt);
    return saved;
}

// A panel over a scripted service that lists `count` playing applications,
// `width` points wide: the strips of chips must scroll sideways and leave the
// rows' controls in reach. With `heardTick`, the first application has gone
// quiet, the second row's fader holds the keyboard focus, and the picture is
// taken after the first row's "heard" age ticked.
bool shootCrowd(const std::filesystem::path& file, bool light, int width, int count, bool heardTick,
                bool audioSystemGone = false)
{
    QTemporaryDir home;
    const std::pair<const char*, const char*> apps[] = {
        {"com.example.music", "Music"},        {"com.example.browser", "Web Browser"},
        {"com.example.call", "Video Call"},    {"com.example.video", "Film Player"},
        {"com.example.game", "Racing Game"},   {"com.example.notes", "Lecture Notes"},
        {"com.example.studio", "Studio"},      {"com.example.podcasts", "Podcasts & Radio"},
    };
    auto status = std::make_shared<TolvanStatus>();
    for (int i = 0; i < count && i < int(std::size(apps)); ++i) {
        AppLiveStatus a = rowApp(apps[i].first, apps[i].second);
        a.isUserApp = true;
        a.displayRank = i + 1;
        a.volume = 0.5 + 0.05 * i;
        status->apps.push_back(a);
    }
    if (heardTick) {
        status->apps[0].isPlayingAudio = false;
        status->apps[0].secondsSinceAudio = 4;
    }
    DeviceLiveStatus speakers;
    speakers.id = "speakers";
    speakers.name = "Built-in Speakers";
    speakers.isOutput = speakers.isDefaultOutput = speakers.hasVolume = true;
    speakers.volume = 0.6;
    speakers.sampleRate = 48000;
    status->devices = {speakers};
    status->defaultOutputUID = "speakers";
    status->outputVolume = 0.6;
    // With the audio system gone the service claims control of nothing.
    status->anyEngaged = !audioSystemGone;
    status->engagedCount = audioSystemGone ? 0 : count;
    status->soloAppIDs = std::vector<std::string>{};
    status->audioSystemGone = audioSystemGone;
    auto e = environment(false);
    e.storeBase = home.path().toStdString();
    e.send = [status](const TolvanRequest&, double) { return TolvanReply{true, "", *status, std::nullopt}; };
    TolvanClient client(e);
    setTheme(client, light);
    const bool listed = spinUntil(
        [&] {
            if (!client.refreshInFlight()) client.refresh();
            return client.connected() && client.status().apps.size() == status->apps.size();
        },
        5000);
    MixerPanelView panel(client);
    panel.resize(width, 700);
    // As the mixer's root judges it: narrow panels get two-line rows.
    panel.setAdaptiveCompact(width < 880);
    panel.setOrderMode("custom");
    panel.show();
    panel.refreshNow();
    spinFor(100);
    if (heardTick) {
        QApplication::setActiveWindow(&panel);
        if (QWidget* row = panel.findChild<QWidget*>(QString("app-row-") + apps[1].first))
            if (QWidget* fader = row->findChild<QWidget*>("fader")) fader->setFocus(Qt::TabFocusReason);
        status->apps[0].secondsSinceAudio = 5;
        spinUntil(
            [&] {
                if (!client.refreshInFlight()) client.refresh();
                return client.status().apps[0].secondsSinceAudio == 5.0;
            },
            3000);
        panel.refreshNow();
        spinFor(100);
    }
    const bool saved = listed && panel.grab().save(QString::fromStdString(file.string()), "PNG");
    std::printf("%s %s\n", saved ? "wrote" : "could not write", file.c_str());
    return saved;
}

} // namespace

int main(int argc, char** argv)
{
    constexpr const char* usage = "usage: tolvan-panel-screenshots OUTPUT_FOLDER | --help | --version\n";
    if (argc == 2 && argv[1][0] == '-') {
        if (const auto answered = kelmar::ProgramOptions::answer(argv[1], "tolvan-panel-screenshots", usage)) return *answered;
        return kelmar::ProgramOptions::refuse(usage);
    }
    if (argc != 2) return kelmar::ProgramOptions::refuse(usage);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir data;
    writeDesktopEntries(data.path().toStdString());
    setenv("XDG_DATA_HOME", data.path().toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    registerApplicationFonts();
    installEffectsViews(&app);
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);

    // The rows first: they need no service.
    bool ok = true;
    for (const bool light : {false, true})
        for (const bool compact : {false, true})
            ok &= shootRows(out / (std::string("rows-") + (light ? "light" : "dark") + (compact ? "-compact" : "") + ".png"),
                            light, compact);

    // Crowded panels, narrow and wide, and a focused fader through a "heard" tick.
    for (const bool light : {false, true}) {
        const std::string palette = light ? "light" : "dark";
        ok &= shootCrowd(out / ("panel-" + palette + "-620-six-playing.png"), light, 620, 6, false);
        ok &= shootCrowd(out / ("panel-" + palette + "-1000-eight-playing.png"), light, 1000, 8, false);
        ok &= shootCrowd(out / ("panel-" + palette + "-focused-fader-heard-tick.png"), light, 1000, 4, true);
        // The service runs, the audio system under it is gone: the banner says so.
        ok &= shootCrowd(out / ("panel-" + palette + "-audio-system-gone.png"), light, 900, 3, false, true);
    }

    TolvanClient client(environment(false));
    AppShared::client = &client;
    const bool listed = spinUntil(
        [&] {
            if (!client.refreshInFlight()) client.refresh();
            return client.connected() && visibleApps(client.status(), AppOrderMode::live).size() >= 3;
        },
        30000);
    if (!listed) {
        std::fprintf(stderr, "tolvan-panel-screenshots: the service did not list the demo's applications\n");
        return 1;
    }

    for (const bool light : {false, true}) {
        setTheme(client, light);
        const std::string palette = light ? "light" : "dark";
        ok &= shoot(client, out / ("panel-" + palette + "-live.png"), [](MixerPanelView& p) { p.setOrderMode("live"); });
        ok &= shoot(client, out / ("panel-" + palette + "-custom.png"), [](MixerPanelView& p) { p.setOrderMode("custom"); });
    }
    setTheme(client, false);
    const auto first = visibleApps(client.status(), AppOrderMode::live).front().id;
    ok &= shoot(client, out / "panel-dark-solo.png", [&](MixerPanelView& p) {
        p.setOrderMode("live");
        client.setSoloApps({first});
    });
    client.setSoloApps({});
    ok &= shoot(client, out / "panel-dark-arrange.png", [&](MixerPanelView& p) {
        p.setOrderMode("custom");
        PanelState::shared().setSelectedAppID(first);
        p.setArranging(true);
    });
    PanelState::shared().setSelectedAppID(std::nullopt);
    ok &= shoot(client, out / "panel-dark-search.png", [](MixerPanelView& p) {
        p.setShowAllApps(true);
        p.setSearch("e");
    });
    setTheme(client, true);
    ok &= shoot(client, out / "panel-light-search.png", [](MixerPanelView& p) { p.setShowAllApps(true); });

    // The first row's effects strip, open on a chain the service runs.
    EffectsStripModel strip(first, first, EffectsStripModel::clientPorts(client, first, first, {}));
    strip.handleAddMenuSelection("eq10");
    strip.handleAddMenuSelection("compressor");
    for (const bool light : {false, true}) {
        setTheme(client, light);
        ok &= shoot(client, out / (std::string("panel-") + (light ? "light" : "dark") + "-effects.png"),
                    [&](MixerPanelView& p) {
                        // Short enough that the open strip makes the rows scroll.
                        p.resize(900, 560);
                        p.setOrderMode("live");
                        PanelState::shared().setFxOpen({first});
                    });
    }
    PanelState::shared().setFxOpen({});

    for (const bool light : {false, true}) {
        TolvanClient offline(environment(true));
        AppShared::client = &offline;
        setTheme(offline, light);
        offline.refresh();
        ok &= shoot(offline, out / (std::string("panel-") + (light ? "light" : "dark") + "-offline.png"),
                    [](MixerPanelView& p) {
                        // The mixer's root makes a panel this narrow compact.
                        p.resize(660, 650);
                        p.setAdaptiveCompact(true);
                    });
    }
    // A restart: the run that held the demo's applications (one of them
    // muted) stops answering and the lock names the next run, which then
    // answers before its workers have taken them over.
    TolvanStatus held = client.confirmedStatus();
    for (auto& app : held.apps) app.engaged = app.isUserApp;
    if (!held.apps.empty()) held.apps.front().muted = true;
    held.anyEngaged = true;
    held.engagedCount = static_cast<int>(std::count_if(held.apps.begin(), held.apps.end(), [](const auto& a) { return a.engaged; }));
    TolvanStatus takingOver = held;
    for (auto& app : takingOver.apps) app.engaged = false;
    takingOver.anyEngaged = false;
    takingOver.engagedCount = 0;
    for (const bool light : {false, true}) {
        struct Script {
            std::mutex mutex;
            std::optional<TolvanStatus> answer;
            ServiceRun::NamedRun run{1000, "TolvanService", 60};
        };
        auto script = std::make_shared<Script>();
        script->answer = held;
        auto e = environment(false);
        e.send = [script](const TolvanRequest&, double) -> TolvanReply {
            std::lock_guard lock(script->mutex);
            if (!script->answer) throw std::runtime_error("restarting");
            return TolvanReply{true, "", *script->answer, std::nullopt};
        };
        e.serviceRun = [script]() -> std::optional<ServiceRun::NamedRun> {
            std::lock_guard lock(script->mutex);
            return script->run;
        };
        TolvanClient restarting(e);
        AppShared::client = &restarting;
        setTheme(restarting, light);
        const auto look = [&](std::optional<TolvanStatus> answer, bool connected) {
            {
                std::lock_guard lock(script->mutex);
                script->answer = std::move(answer);
                if (!connected) script->run = ServiceRun::NamedRun{1001, "TolvanService", 0.5};
            }
            restarting.refresh();
            return spinUntil([&] { return !restarting.refreshInFlight() && restarting.connected() == connected; }, 5000);
        };
        const auto compact = [](MixerPanelView& p) {
            p.resize(660, 650);
            p.setAdaptiveCompact(true);
        };
        const std::string palette = light ? "light" : "dark";
        ok &= look(held, true) && look(std::nullopt, false)
              && shoot(restarting, out / ("panel-" + palette + "-restarting.png"), compact)
              && look(takingOver, true)
              && shoot(restarting, out / ("panel-" + palette + "-restarting-answering.png"), compact);
    }
    // After an upgrade: the service still runs the version it started with,
    // and an installed copy offers to restart it.
    TolvanStatus upgraded = held;
    upgraded.restartDue = true;
    auto& actions = MixerPanelActions::shared();
    actions.repairService = [] { return RepairOutcome::started; };
    actions.restartsService = [] { return true; };
    for (const bool light : {false, true}) {
        auto e = environment(false);
        e.send = [upgraded](const TolvanRequest&, double) { return TolvanReply{true, "", upgraded, std::nullopt}; };
        TolvanClient due(e);
        AppShared::client = &due;
        setTheme(due, light);
        due.refresh();
        const std::string palette = light ? "light" : "dark";
        ok &= spinUntil([&] { return !due.refreshInFlight() && due.connected(); }, 5000)
              && shoot(due, out / ("panel-" + palette + "-restart-due.png"), [](MixerPanelView& p) {
                     p.resize(660, 650);
                     p.setAdaptiveCompact(true);
                 });
    }
    actions.repairService = nullptr;
    actions.restartsService = nullptr;
    AppShared::client = nullptr;
    return ok ? 0 : 1;
}
