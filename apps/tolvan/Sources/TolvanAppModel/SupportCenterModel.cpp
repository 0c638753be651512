#include "TolvanAppModel/SupportCenterModel.hpp"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <map>

namespace tolvan {

namespace {

struct TopicInfo {
    HelpTopic topic;
    const char* raw;
    const char* title;
    const char* symbol;
    std::vector<HelpSection> sections;
    std::vector<HelpButton> buttons;
};

const std::vector<TopicInfo>& table()
{
    static const std::vector<TopicInfo> topics{
        {HelpTopic::start, "start", "Getting Started", "sparkles",
         {{"The direct path",
           "Tolvan leaves every app on its untouched audio path until you change its volume, mute, output or effects. "
           "The amber indicator shows that an app is engaged; returning it to Direct takes Tolvan out of its path again."},
          {"Permissions",
           "Per-app control needs only the audio system's taps. Auto-Duck and Mic Auto-Follow see when a microphone "
           "is in use without any grant. The global shortcuts and Super Volume Keys work from any app on an X11 "
           "display; on Wayland the desktop asks you itself before Tolvan may use them."},
          {"First check",
           "Pick an output, play some audio and move that app's volume. The row turns amber to show it is engaged, "
           "and its meter moves live."}},
         {HelpButton::openSetup}},
        {HelpTopic::controls, "controls", "App Controls and Effects", "slider.horizontal.3",
         {{"Volume, mute, and boost",
           "Each row sets its app's volume, mutes it, boosts it up to 4×, mutes it for a while, or resets it."},
          {"Plays On",
           "Play one app on another output without changing the system output, and send it back to the system "
           "output when you are done."},
          {"Effects",
           "Equaliser, compression, noise suppression, Magic Boost, headphone equaliser, balance and LV2 plug-ins can be "
           "bypassed, reordered, renamed and removed; pinned effects show as chips on the row."}},
         {}},
        {HelpTopic::smart, "smart", "Smart Features", "wand.and.stars",
         {{"Follow-Me Audio",
           "The app you are using is favoured. Processes a browser starts count as that browser."},
          {"Auto-Duck",
           "Selected apps are lowered while a real microphone session is active; the system's own microphone daemons "
           "alone do not trigger it. Ctrl+Alt+Super+D toggles a manual duck."},
          {"Loudness Guard",
           "A ceiling for Bluetooth and headphone volume. Mic Auto-Follow respects devices marked Output Only."},
          {"Bypass All",
           "Every app returns to the untouched path within one buffer and the button reads BYPASSED. Muted apps are "
           "audible until bypass ends, then their mutes come back. Ctrl+Alt+B bypasses the selected app's chain and a "
           "row's power button bypasses one app. D-Bus scripting and the command line call this Stage Mode."}},
         {}},
        {HelpTopic::devices, "devices", "Devices and Output Groups", "hifispeaker.2",
         {{"Outputs and inputs",
           "The panel's pickers set the system defaults. The Audio Devices window adds nicknames, order, frequently "
           "used devices, Remove and Restore, hearing-protection ceilings, sample rate and Bluetooth Output Only."},
          {"Output Groups",
           "An output group plays on several devices as one drift-corrected device. When a member disconnects, "
           "reconnect it or edit the group to leave it out."},
          {"Fixed-volume TVs",
           "HDMI and optical outputs have no volume of their own; Super Volume Keys give them a soft master from any "
           "app where the desktop gives Tolvan the keys (see the setup assistant)."}},
         {}},
        {HelpTopic::troubleshoot, "troubleshoot", "Troubleshooting", "wrench.and.screwdriver",
         {{"Service offline",
           "Open the setup assistant and choose Repair beside the audio service; it reinstalls the per-user "
           "service unit and starts the service again."},
          {"A control does nothing",
           "Read the red error banner: a change that failed is rolled back. Check the recording permission, then "
           "return the app to Direct and engage it again."},
          {"No global shortcut",
           "The setup assistant says how far the keys reach on this desktop: everywhere on X11, where the desktop's "
           "shortcut portal allowed them on Wayland, else only while a Tolvan window has the focus."},
          {"After changing permissions",
           "Some permissions take effect only after you quit and reopen Tolvan. Your settings and Scenes are kept."}},
         {HelpButton::openSetup, HelpButton::exportBundle}},
        {HelpTopic::privacy, "privacy", "Privacy and Diagnostics", "lock.shield",
         {{"Local by design",
           "No account and no telemetry. Crash data, your app list, your device list and your audio are never sent to "
           "us; all processing happens on this computer."},
          {"Crash capture",
           "When Tolvan does not end cleanly it keeps a small local marker with the app and system versions and "
           "nothing else. The newest ten are kept."},
          {"Support bundle",
           "A ZIP written only where you choose. Identifiers, names, user names and paths are replaced by short "
           "one-way hashes, and nothing is uploaded."}},
         {HelpButton::exportBundle}},
        {HelpTopic::shortcuts, "shortcuts", "Keyboard Shortcuts", "keyboard",
         {{"Ctrl+Alt+S", "Shows or hides the floating panel from any app."},
          {"Ctrl+Alt+Super+D", "Toggles the manual duck."},
          {"Ctrl+Shift+Esc", "Toggles Bypass All."},
          {"Ctrl+1 through Ctrl+9",
           "Select favourite apps by their order. Ctrl+Up and Ctrl+Down move the selection and Ctrl+E opens the "
           "selected app's effects."}},
         {}},
        {HelpTopic::remove, "remove", "Uninstall Tolvan", "trash",
         {{"What is removed",
           "The Tolvan app, its local audio service and its service unit, the login item and the logs; and, unless you "
           "keep them, your settings, saved Scenes and crash reports."},
          {"What stays",
           "Every other app and the system's audio components. A normal installation needs no administrator "
           "password."}},
         {HelpButton::uninstall}},
    };
    return topics;
}

const TopicInfo& info(HelpTopic topic)
{
    return table()[std::size_t(topic)];
}

} // namespace

const std::vector<HelpTopic>& HelpTopics::all()
{
    static const std::vector<HelpTopic> topics = [] {
        std::vector<HelpTopic> out;
        for (const auto& t : table()) out.push_back(t.topic);
        return out;
    }();
    return topics;
}

std::string HelpTopics::rawValue(HelpTopic topic) { return info(topic).raw; }

std::optional<HelpTopic> HelpTopics::fromRawValue(const std::string& raw)
{
    for (const auto& t : table())
        if (raw == t.raw) return t.topic;
    return std::nullopt;
}

std::string HelpTopics::title(HelpTopic topic) { return info(topic).title; }
std::string HelpTopics::symbolName(HelpTopic topic) { return info(topic).symbol; }
const std::vector<HelpSection>& HelpTopics::sections(HelpTopic topic) { return info(topic).sections; }
std::vector<HelpButton> HelpTopics::buttons(HelpTopic topic) { return info(topic).buttons; }

std::string HelpTopics::buttonTitle(HelpButton button)
{
    switch (button) {
    case HelpButton::openSetup: return "Open Setup Assistant";
    case HelpButton::exportBundle: return "Export Private Support Bundle…";
    case HelpButton::uninstall: return "Uninstall Tolvan…";
    }
    return {};
}

bool HelpTopics::matches(HelpTopic topic, const std::string& query)
{
    if (query.empty()) return true;
    std::string text = title(topic);
    for (const auto& section : sections(topic)) text += " " + section.heading + " " + section.body;
    return QString::fromStdString(text).contains(QString::fromStdString(query), Qt::CaseInsensitive);
}

std::vector<HelpTopic> SupportCenterModel::topics() const
{
    std::vector<HelpTopic> out;
    for (HelpTopic topic : HelpTopics::all())
        if (HelpTopics::matches(topic, search_)) out.push_back(topic);
    return out;
}

std::optional<HelpTopic> SupportCenterModel::selectedTopic() const
{
    const auto listed = topics();
    if (selection_ && std::find(listed.begin(), listed.end(), *selection_) != listed.end()) return selection_;
    if (listed.empty()) return std::nullopt;
    return listed.front();
}

void SupportCenterModel::setSearch(const std::string& text)
{
    search_ = text;
    if (!selection_) return;
    const auto listed = topics();
    if (std::find(listed.begin(), listed.end(), *selection_) != listed.end()) return;
    selection_ = listed.empty() ? std::nullopt : std::optional<HelpTopic>(listed.front());
}

std::string SupportCenterModel::supportMailURL(const std::string& version)
{
    const QString subject = QString::fromStdString("Tolvan " + version + " support");
    const QByteArray encoded = QUrl::toPercentEncoding(subject);
    const QString text = QString("mailto:") + SupportCenterTexts::supportAddress + "?subject=" + QString::fromLatin1(encoded);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return {};
    return text.toStdString();
}

std::string SupportCenterModel::footer(const std::string& version)
{
    return "Tolvan " + version + " \u2022 " + SupportCenterTexts::supportAddress;
}

} // namespace tolvan
