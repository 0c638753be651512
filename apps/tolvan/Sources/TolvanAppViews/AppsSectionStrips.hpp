#pragma once

// The strips over the applications list: the sound-onset trail, the
// "JUST NOW" and "PLAYING" chips, the header row (order mode, Clear Solo,
// Arrange, or the arrange header) and the Solo bar with its warnings. Each
// is a part of the section that redraws on its own.

#include "TolvanAppViews/AppsSectionListState.hpp"

#include "TolvanAppModel/MixerPanelModel.hpp"

#include <QObject>

#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace tolvan {

class PanelSection;
class PanelState;
class SoundTrailClock;
class TolvanClient;

class AppsSectionStrips : public QObject {
    Q_OBJECT
public:
    // What else the strips use of the section they stand in.
    class Host : public AppsSectionListState {
    public:
        virtual void setOrderMode(const std::string& raw) = 0;
        virtual void setArranging(bool value) = 0;
        // What the strips show changed (the trail's clock moved on): the panel refreshes soon.
        virtual void requestRefresh() = 0;

    protected:
        ~Host() = default;
    };

    AppsSectionStrips(TolvanClient& client, PanelState& panelState, Host& host);
    ~AppsSectionStrips() override;

    // The strips, new, in their order down the section; each draws at its first refresh.
    std::vector<PanelSection*> parts();
    // Applications dropped on a "PLAYING" chip.
    bool dropOnChip(const std::string& chipID, const std::vector<std::string>& items);

private:
    std::string trailSignature() const;
    QWidget* buildTrail();
    QWidget* chip(const AppLiveStatus& app, Color accent, bool draggable);
    QWidget* buildJustNow();
    QWidget* buildPlaying();
    std::string modeHeaderSignature() const;
    QWidget* buildModeHeader();
    std::string soloGroupSignature() const;
    QWidget* buildSoloGroup();

    TolvanClient& client_;
    PanelState& panelState_;
    Host& host_;
    std::unique_ptr<SoundTrailClock> clock_;
};

} // namespace tolvan
