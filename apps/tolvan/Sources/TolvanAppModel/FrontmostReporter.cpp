#include "TolvanAppModel/FrontmostReporter.hpp"

#include "TolvanAppModel/TolvanClient.hpp"

#include "Platform/Syslog/Syslog.hpp"
#include "Platform/Desktop/ActiveWindow.hpp"

#include <QMetaObject>

namespace tolvan {

FrontmostReporter::FrontmostReporter(TolvanClient& client, std::string displayName)
    : client_(&client), displayName_(std::move(displayName))
{
    connect(&client, &TolvanClient::statusValueChanged, this, &FrontmostReporter::follow);
    follow();
}

// The watch's thread ends here, before the object its deliveries go to.
FrontmostReporter::~FrontmostReporter() = default;

void FrontmostReporter::follow()
{
    if (client_ == nullptr) return;
    if (!client_->confirmedStatus().frontmostReportsWanted) {
        if (watch_) platform::syslog::log("Tolvan: the audio service follows the focus itself again");
        watch_.reset();
        displayTried_ = false;
        active_.reset();
        sent_.reset();
        return;
    }
    if (!watch_ && !displayTried_) {
        displayTried_ = true;
        // Deliveries come on the watch's own thread and are handled here, on
        // the main thread; the watch ends before this object does.
        watch_ = platform::desktop::ActiveWindowWatch::start(
            displayName_,
            [this](std::int32_t pid) {
                QMetaObject::invokeMethod(this, [this, pid] { activated(pid); }, Qt::QueuedConnection);
            },
            [](const std::string& line) { platform::syslog::log("Tolvan: " + line); });
        platform::syslog::log(watch_ ? "Tolvan: the audio service cannot see the focus; Tolvan tells it the active window "
                                      "of this X display"
                                    : "Tolvan: neither the audio service nor Tolvan can see the focus without an X "
                                      "display; Follow-Me does not follow it");
    }
    reportIfBehind();
}

void FrontmostReporter::activated(std::int32_t pid)
{
    if (!watch_) return; // a delivery from a watch stopped since
    active_ = pid;
    reportIfBehind();
}

void FrontmostReporter::reportIfBehind()
{
    if (client_ == nullptr || !active_) return;
    const TolvanStatus& status = client_->confirmedStatus();
    if (!status.frontmostReportsWanted || status.reportedFrontmostPID == active_) return;
    const std::pair attempt{*active_, status.reportedFrontmostPID};
    if (sent_ == attempt) return;
    sent_ = attempt;
    client_->reportFrontmost(*active_);
}

} // namespace tolvan
