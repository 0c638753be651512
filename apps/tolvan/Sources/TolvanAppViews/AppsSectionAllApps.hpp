#pragma once

// The all-applications list that takes the mixer's place: its header with
// the search field, which stays while the list under it redraws, and the
// list of every installed application (or the removed ones alone) with a
// way to add each to the mixer or remove it.

#include <QObject>

#include <string>

class QLineEdit;
class QWidget;

namespace tolvan {

class TolvanClient;

class AppsSectionAllApps : public QObject {
    Q_OBJECT
public:
    // What the list uses of the section it stands in.
    class Host {
    public:
        // The search changed: the panel refreshes soon.
        virtual void requestRefresh() = 0;
        // The list draws anew at the next refresh, whatever it shows.
        virtual void redrawWhole() = 0;
        // An application added back to the mixer from the list is shown in My Order.
        virtual void showRestored(const std::string& id) = 0;

    protected:
        ~Host() = default;
    };

    AppsSectionAllApps(TolvanClient& client, Host& host);
    ~AppsSectionAllApps() override;

    // The header with its search field, made once; the section lays it out and shows it with the list.
    QWidget* header() const { return header_; }
    void setSearch(const std::string& text);
    // What the list shows, as text: equal signatures draw equal lists.
    std::string signature() const;
    QWidget* build();

private:
    TolvanClient& client_;
    Host& host_;
    bool removedOnly_ = false;
    std::string search_;
    QWidget* header_ = nullptr;
    QLineEdit* searchField_ = nullptr;
};

} // namespace tolvan
