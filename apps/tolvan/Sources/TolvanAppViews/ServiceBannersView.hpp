#pragma once

// The service banners over the panel and every other window: the service
// is offline (with Repair, and what the last Repair did), it runs an older
// version than the one installed (with Restart Service), the audio system
// under it has gone away, and the last error (with Dismiss). They follow
// the client by themselves.

#include "TolvanAppViews/PanelSection.hpp"

#include <string>

namespace tolvan {

class TolvanClient;

class ServiceBannersView : public PanelSection {
    Q_OBJECT
public:
    explicit ServiceBannersView(TolvanClient& client, QWidget* parent = nullptr);

protected:
    std::string signature() const override;
    QWidget* build() override;

private:
    void repair();
    void restart();
    bool restartable() const;

    TolvanClient& client_;
    bool repairing_ = false;
    bool restarting_ = false;
    std::string report_;
};

} // namespace tolvan
