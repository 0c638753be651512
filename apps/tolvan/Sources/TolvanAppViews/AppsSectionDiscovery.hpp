#pragma once

// The discovery cards under the live list: the applications that record
// and those that played lately but are not listed, each with a way to show
// it in My Order.

#include "TolvanAppViews/AppsSectionListState.hpp"

#include <QObject>

#include <string>

class QWidget;

namespace tolvan {

class PanelSection;
class TolvanClient;

class AppsSectionDiscovery : public QObject {
    Q_OBJECT
public:
    // What else the discovery cards use of the section they stand in.
    class Host : public AppsSectionListState {
    public:
        // Lists an application in My Order and scrolls to its row.
        virtual void showInMyOrder(const std::string& id) = 0;

    protected:
        ~Host() = default;
    };

    AppsSectionDiscovery(TolvanClient& client, Host& host);
    ~AppsSectionDiscovery() override;

    // The cards, new, as a part of the section that redraws on its own.
    PanelSection* part();

private:
    std::string signature() const;
    QWidget* build();

    TolvanClient& client_;
    Host& host_;
};

} // namespace tolvan
