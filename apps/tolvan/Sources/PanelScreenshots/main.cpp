// Renders the mixer panel offscreen in the states a reviewer wants to see:
// light and dark, live and custom order, Solo on, search open, and the
// service offline. It talks to the service of $HOME like the application.
//
//   tolvan-panel-screenshots OUTPUT_FOLDER

#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/SymbolImages.hpp"

#include "TolvanAppModel/MixerPanelModel.hpp"
#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/TolvanStatus.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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
    setup(panel);
    // Let requests the setup sent come back and the panel redraw.
    for (int i = 0; i < 6; ++i) {
        if (!client.refreshInFlight()) client.refresh();
        spinFor(150);
    }
    panel.refreshNow();
    panel.grab();
    const bool saved = panel.grab().save(QString::fromStdString(file.string()), "PNG");
    std::printf("%s %s\n", saved ? "wrote" : "could not write", file.c_str());
    return saved;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tolvan-panel-screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    registerApplicationFonts();
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);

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

    bool ok = true;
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
    AppShared::client = nullptr;
    return ok ? 0 : 1;
}
