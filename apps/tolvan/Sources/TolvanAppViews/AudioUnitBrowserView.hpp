#pragma once

// The picker of installed effect plug-ins: a title with the count, a
// search field with a rescan button, and the plug-ins grouped by maker. A
// click on a plug-in's row hands its component key to `onPick`; the browser
// does not close itself. It redraws when the client publishes a new list.

#include "KelmarCore/AUComponentKey.hpp"
#include "TolvanCore/AudioUnitInfo.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLineEdit;
class QVBoxLayout;

namespace tolvan {

class TolvanClient;

class AudioUnitBrowserView : public QWidget {
public:
    struct Source {
        std::function<std::vector<AudioUnitInfo>()> units;
        std::function<void()> rescan;
    };
    // The client's list and rescan; redraws when the client changes.
    AudioUnitBrowserView(TolvanClient& client, std::function<void(const kelmar::AUComponentKey&)> onPick,
        QWidget* parent = nullptr);
    // Any list, for pictures of the browser.
    AudioUnitBrowserView(Source source, std::function<void(const kelmar::AUComponentKey&)> onPick,
        QWidget* parent = nullptr);

    void setSearch(const std::string& text);
    // Draws the list again when it changed.
    void reload();

private:
    void build();
    void fillList();

    Source source_;
    std::function<void(const kelmar::AUComponentKey&)> onPick_;
    std::string search_;
    std::vector<AudioUnitInfo> shown_;
    QLineEdit* searchField_ = nullptr;
    QWidget* count_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
};

// The browser in a popover under `anchor`: closes when a plug-in is picked
// or when it is dismissed, and then calls `onClosed` once.
QWidget* showAudioUnitBrowserPopover(QWidget* anchor, TolvanClient& client,
    std::function<void(const kelmar::AUComponentKey&)> onPick, std::function<void()> onClosed);

} // namespace tolvan
