#include "TolvanAppViews/EffectsShowcase.hpp"

#include "TolvanAppViews/AudioUnitBrowserView.hpp"
#include "TolvanAppViews/EffectEditorViews.hpp"
#include "TolvanAppViews/EffectsStripView.hpp"
#include "TolvanAppViews/EffectsWidgets.hpp"
#include "TolvanAppViews/PluginEditorViews.hpp"

#include "KelmarCore/BundledHeadphoneProfiles.hpp"
#include "KelmarCore/CompressorSettings.hpp"
#include "KelmarCore/EQPresets.hpp"
#include "KelmarCore/EffectKindTable.hpp"
#include "KelmarCore/HeadphoneProfile.hpp"
#include "Platform/Plugins/TestUnits.hpp"
#include "Platform/Plugins/ComponentRegistry.hpp"
#include "Support/UUID.hpp"
#include "TolvanAppModel/AudioUnitBrowserModel.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include <nlohmann/json.hpp>

#include <QPointer>
#include <QVBoxLayout>

namespace tolvan {

using namespace effects;
namespace plugins = platform::plugins;

namespace {

std::vector<std::uint8_t> bytes(const nlohmann::json& json)
{
    const std::string text = json.dump();
    return {text.begin(), text.end()};
}

kelmar::EffectSlot slot(const std::string& id, kelmar::EffectKind kind, std::vector<std::uint8_t> settings = {})
{
    if (settings.empty()) settings = kelmar::EffectKindTable::row(kind).initialSettings();
    return kelmar::EffectSlot(id, kind, "", false, std::move(settings));
}

kelmar::EffectSlot pluginSlot(const std::string& id, const plugins::ComponentDescription& d, const std::string& name)
{
    kelmar::EffectSlot s(id, kelmar::EffectKind::audioUnit, "", false, {});
    s.auComponent = kelmar::AUComponentKey{d.componentType, d.componentSubType, d.componentManufacturer, name,
        plugins::testunits::manufacturerName};
    return s;
}

std::vector<std::uint8_t> presetSettings(const std::string& name)
{
    auto preset = kelmar::EQPresets::named(name);
    return preset ? bytes(preset->settings.toJSON()) : std::vector<std::uint8_t>{};
}

// The demo's music player with its own chain, edited in place.
struct DemoRecord {
    AppAudioState record;
    QPointer<EffectsStripView> strip;
};

std::unique_ptr<QWidget> stripWindow(kelmar::ChainSettings chain, std::vector<std::string> pinned,
    std::vector<std::string> expanded, const std::function<void(EffectsStripView&)>& prepare = {})
{
    if (!AppShared::client) return nullptr;
    auto demo = std::make_shared<DemoRecord>();
    demo->record.id = "com.example.music";
    demo->record.displayName = "Music";
    demo->record.chain = std::move(chain);
    demo->record.pinnedEffectIDs = std::move(pinned);

    EffectsStripModel::Ports ports;
    ports.record = [demo] { return demo->record; };
    ports.setChain = [demo](const kelmar::ChainSettings& c) {
        demo->record.chain = c;
        if (demo->strip) demo->strip->refresh();
    };
    ports.send = [demo](const TolvanRequest& request) {
        if (const auto* pins = std::get_if<TolvanRequest::SetPinnedEffects>(&request.value))
            demo->record.pinnedEffectIDs = pins->slotIDs;
        if (demo->strip) demo->strip->refresh();
    };
    ports.rescanAudioUnits = [] {};
    ports.newSlotID = [] { return kelmar::UUID::make(); };

    auto window = std::make_unique<RoundedSurface>(Tokens::panel(), 0);
    window->setObjectName("effects-showcase");
    window->setWindowTitle("Effects - Music");
    auto* column = vbox(window.get(), 0, {34, 14, 10, 14});
    auto* strip = new EffectsStripView(*AppShared::client, "com.example.music", "Music", std::move(ports));
    demo->strip = strip;
    for (const auto& id : expanded)
        if (auto* editor = strip->slotEditor(id)) editor->toggleExpanded();
    if (prepare) prepare(*strip);
    column->addWidget(strip);
    column->addStretch(1);
    window->resize(620, window->sizeHint().height());
    return window;
}

kelmar::ChainSettings demoChain()
{
    kelmar::ChainSettings chain;
    chain.slots = {
        slot("eq", kelmar::EffectKind::eq10, presetSettings("Bass Booster")),
        slot("compressor", kelmar::EffectKind::compressor,
            bytes(kelmar::CompressorSettings(0.42, kelmar::CompressorVoicing::podcast, true).toJSON())),
        slot("headphones", kelmar::EffectKind::headphoneEQ,
            bytes(kelmar::BundledHeadphoneProfiles::all().front().toJSON())),
        pluginSlot("delay", plugins::testunits::latencyDelay, "Latency Delay"),
    };
    chain.slots[1].nickname = "Voice leveller";
    return chain;
}

std::unique_ptr<QWidget> browserWindow()
{
    // The plug-ins this machine has, as the service's scan lists them.
    AudioUnitBrowserView::Source source;
    source.units = [] {
        std::vector<AudioUnitInfo> units;
        for (const auto& c : plugins::ComponentRegistry::shared().components({})) {
            if (!c.listed) continue;
            AudioUnitInfo info;
            info.key = {c.description.componentType, c.description.componentSubType,
                c.description.componentManufacturer, c.name, c.manufacturerName};
            info.id = AudioUnitInfo::identifier(info.key);
            units.push_back(info);
        }
        return units;
    };
    auto window = std::make_unique<RoundedSurface>(Tokens::panel(), 0);
    window->setObjectName("audio-unit-browser-window");
    window->setWindowTitle(AudioUnitBrowserModel::title);
    auto* column = vbox(window.get(), 0);
    column->addWidget(new AudioUnitBrowserView(source, [](const kelmar::AUComponentKey&) {}));
    window->adjustSize();
    return window;
}

} // namespace

std::vector<std::pair<std::string, std::function<std::unique_ptr<QWidget>()>>> effectsShowableWindows()
{
    return {
        {"effects-strip", [] { return stripWindow(demoChain(), {"compressor"}, {"eq"}); }},
        {"effects-strip-bypassed",
            [] {
                auto chain = demoChain();
                chain.bypassed = true;
                chain.overdrive = kelmar::OverdriveSettings(2.0);
                return stripWindow(chain, {"compressor"}, {});
            }},
        {"effect-editors",
            [] {
                kelmar::ChainSettings chain;
                chain.slots = {slot("compressor", kelmar::EffectKind::compressor),
                    slot("noise", kelmar::EffectKind::noiseSuppressor), slot("level", kelmar::EffectKind::magicBoost),
                    slot("balance", kelmar::EffectKind::balancePan),
                    slot("headphones", kelmar::EffectKind::headphoneEQ,
                        bytes(kelmar::BundledHeadphoneProfiles::all().back().toJSON())),
                    pluginSlot("gain", plugins::testunits::gain, "Gain")};
                chain.slots[2].bypassed = true;
                return stripWindow(chain, {"noise"}, {"compressor", "noise", "level", "balance", "headphones", "gain"});
            }},
        {"equalizer-editor",
            [] {
                kelmar::ChainSettings chain;
                chain.slots = {slot("eq", kelmar::EffectKind::eq10, presetSettings("R&B"))};
                chain.slots[0].nickname = "R&B evenings";
                return stripWindow(chain, {}, {"eq"}, [](EffectsStripView& strip) {
                    if (auto* eq = dynamic_cast<EQEditorView*>(strip.slotEditor("eq")->kindEditor())) {
                        eq->model().setPresetName("R&B evenings");
                        eq->choosePreset("save");
                    }
                });
            }},
        {"audio-unit-browser", browserWindow},
        {"plugin-window", [] { return makePluginEditorPreview("plugin"); }},
        {"plugin-x11-window", [] { return makePluginEditorPreview("x11"); }},
        {"plugin-generic-editor", [] { return makePluginEditorPreview("generic"); }},
        {"plugin-loading", [] { return makePluginEditorPreview("loading"); }},
        {"plugin-failure", [] { return makePluginEditorPreview("failure"); }},
    };
}

} // namespace tolvan
