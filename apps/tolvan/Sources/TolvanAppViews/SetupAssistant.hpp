#pragma once

// The setup assistant: one window with the checklist of what Tolvan can use
// and what the person can switch, over the setup model. Closing it, in any
// way, marks setup as completed.

#include "TolvanAppModel/SetupStatusModel.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace tolvan {

class TolvanClient;

class SetupAssistantView : public QWidget {
    Q_OBJECT
public:
    SetupAssistantView(TolvanClient& client, SetupStatusModel::Ports ports, std::function<void()> onFinish,
                       QWidget* parent = nullptr);
    ~SetupAssistantView() override;

    SetupStatusModel& model() { return *model_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // (Re)builds everything under the banners in the current palette.
    void build();
    void scheduleRedraw();
    void redraw();
    void finish();
    QWidget* buildRow(const SetupCheckRow& row);
    // Grows the window until the whole checklist shows, within the screen.
    void fitWindowToContent();

    TolvanClient& client_;
    std::unique_ptr<SetupStatusModel> model_;
    std::function<void()> onFinish_;
    QVBoxLayout* outer_ = nullptr;
    QPointer<QWidget> body_;
    QPointer<QScrollArea> scroll_;
    QVBoxLayout* rows_ = nullptr;
    QPointer<QWidget> summary_;
    QVBoxLayout* summaryHolder_ = nullptr;
    std::vector<SetupCheckRow> shownRows_;
    std::string shownSummary_;
    bool queued_ = false;
    bool drawn_ = false;
};

class SetupAssistantWindow : public QWidget {
    Q_OBJECT
public:
    SetupAssistantWindow(TolvanClient& client, SetupStatusModel::Ports ports);
    SetupAssistantView& view() { return *view_; }

Q_SIGNALS:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    SetupAssistantView* view_ = nullptr;
};

namespace SetupAssistant {

// Shows the one setup window, making it on first use; later calls bring it forward.
void show(TolvanClient& client);
// The window while it is open.
SetupAssistantWindow* window();
// A window as `show` makes it, not kept (screenshots, tests).
std::unique_ptr<SetupAssistantWindow> make(TolvanClient& client, SetupStatusModel::Ports ports);
// Writes that setup was completed (tests replace it).
std::function<void()>& markCompleted();
// What shows the person where to go once Continue closed the assistant (the
// shell points at the status item, or opens the floating panel).
std::function<void()>& afterContinue();
// The ports a new window's model gets (tests replace them).
std::function<SetupStatusModel::Ports()>& ports();

} // namespace SetupAssistant

} // namespace tolvan
