#pragma once

// The help and support window: a searchable list of help topics beside the
// chosen article, and the support actions (setup assistant, the private
// support bundle, mail to support, uninstall). The one window is kept for
// the rest of the process; closing only hides it, with its selection and
// search.

#include "TolvanAppModel/SupportCenterModel.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QListWidget;
class QStackedWidget;
class QVBoxLayout;

namespace tolvan {

class TolvanClient;

// What the window's buttons do (tests replace them).
struct SupportCenterActions {
    std::function<void(TolvanClient&)> openSetup;
    std::function<void(TolvanClient&)> exportBundle;
    std::function<void(const std::string& url)> openURL;
    std::function<void(QWidget* window, TolvanClient&)> showUninstall;
    static SupportCenterActions& shared();
};

class SupportCenterView : public QWidget {
    Q_OBJECT
public:
    explicit SupportCenterView(TolvanClient& client, QWidget* parent = nullptr);

    SupportCenterModel& model() { return model_; }
    void setSearch(const std::string& text);
    void selectTopic(std::optional<HelpTopic> topic);
    void emailSupport();

private:
    void fillList();
    void showArticle();
    QWidget* article(HelpTopic topic);

    TolvanClient& client_;
    SupportCenterModel model_;
    QLineEdit* search_ = nullptr;
    QListWidget* list_ = nullptr;
    QVBoxLayout* detail_ = nullptr;
    QWidget* shown_ = nullptr;
    bool filling_ = false;
};

class SupportCenterWindow : public QWidget {
    Q_OBJECT
public:
    explicit SupportCenterWindow(TolvanClient& client);
    SupportCenterView& view() { return *view_; }

private:
    SupportCenterView* view_ = nullptr;
};

namespace SupportCenter {

void show(TolvanClient& client);
SupportCenterWindow* window();
// A window as `show` makes it, not kept (screenshots).
std::unique_ptr<SupportCenterWindow> make(TolvanClient& client);
// The bundle's version, or "development".
std::string appVersion();

} // namespace SupportCenter

} // namespace tolvan
