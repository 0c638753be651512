#include "TolvanAppViews/ServiceBannersView.hpp"

#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/PanelKit.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/MixerPanelModel.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/TolvanStatus.hpp"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <fmt/format.h>

namespace tolvan {

using namespace panel;

ServiceBannersView::ServiceBannersView(TolvanClient& client, QWidget* parent) : PanelSection(parent), client_(client)
{
    setObjectName("service-banners");
    // Every window shows the same banners, following the client by themselves.
    connect(&client_, &TolvanClient::changed, this, &ServiceBannersView::refresh);
    refresh();
}

std::string ServiceBannersView::signature() const
{
    return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", Tokens::light ? "L" : "D", client_.connected(),
                       static_cast<int>(client_.serviceState()), client_.serviceHeldMuted(), repairing_, report_,
                       client_.status().restartDue, restartable(), restarting_,
                       client_.status().audioSystemGone, client_.lastErrorIsWarning(),
                       errorBannerMessage(client_.lastError(), client_.status().apps) + "|" + client_.lastError());
}

QWidget* ServiceBannersView::build()
{
    auto* box = new QWidget;
    auto* column = vbox(box, 0);
    if (const auto offline = serviceBanner(client_.connected(), client_.serviceState(), client_.serviceHeldMuted())) {
        auto* banner = new panel::Surface(withOpacity(Tokens::meterAmber(), 0.12), 0);
        banner->setObjectName("offline-banner");
        banner->setAccessibleName(qs(offline->accessibility));
        auto* row = hbox(banner, 9, {12, 9, 12, 9});
        row->addWidget(symbolLabel("bolt.horizontal.circle.fill", 14, Tokens::meterAmber()), 0, Qt::AlignTop);
        auto* texts = new QWidget;
        auto* t = vbox(texts, 2);
        auto* title = label(offline->title, Tokens::sans(11.5, FontWeight::semibold), Tokens::text());
        title->setObjectName("offline-title");
        t->addWidget(title);
        auto* body = label(offline->body, Tokens::sans(10.5), Tokens::dim(), true);
        body->setObjectName("offline-body");
        t->addWidget(body);
        if (!report_.empty()) {
            auto* report = label(report_, Tokens::sans(10.5, FontWeight::medium), Tokens::text(), true);
            report->setObjectName("repair-report");
            t->addWidget(report);
        }
        row->addWidget(texts, 1);
        if (offline->repair) {
            ButtonLook look{repairing_ ? "Repairing\u2026" : "Repair", "", Tokens::bg(),
                            repairing_ ? Tokens::faint() : Tokens::meterAmber(), std::nullopt, BannerTexts::offlineHelp,
                            "", false};
            auto* repair = pill(look, Tokens::sans(11, FontWeight::semibold), 12, 5, 6);
            repair->setObjectName("repair");
            repair->setEnabled(!repairing_);
            connect(repair, &QPushButton::clicked, this, [this] { this->repair(); });
            row->addWidget(repair, 0, Qt::AlignTop);
        }
        column->addWidget(banner);
        column->addWidget(line(withOpacity(Tokens::meterAmber(), 0.35)));
    }
    if (client_.connected() && !report_.empty()) {
        // The service came back through Repair: say so, briefly.
        auto* banner = new panel::Surface(withOpacity(Tokens::meterGreen(), 0.12), 0);
        banner->setObjectName("repair-banner");
        auto* row = hbox(banner, 8, {12, 7, 12, 7});
        row->addWidget(symbolLabel("checkmark.circle.fill", 13, Tokens::meterGreen()), 0, Qt::AlignTop);
        auto* report = label(report_, Tokens::sans(11, FontWeight::medium), Tokens::text(), true);
        report->setObjectName("repair-report");
        row->addWidget(report, 1);
        column->addWidget(banner);
    }
    if (const auto notice = restartDueNotice(client_.connected(), client_.status().restartDue, restartable())) {
        // The service runs the version it started with: say so, with the
        // way to the new one.
        auto* banner = new panel::Surface(withOpacity(Tokens::signal(), 0.12), 0);
        banner->setObjectName("restart-due-banner");
        banner->setAccessibleName(qs(notice->accessibility));
        auto* row = hbox(banner, 9, {12, 9, 12, 9});
        row->addWidget(symbolLabel("arrow.down.circle.fill", 14, Tokens::signal()), 0, Qt::AlignTop);
        auto* texts = new QWidget;
        auto* t = vbox(texts, 2);
        auto* title = label(notice->title, Tokens::sans(11.5, FontWeight::semibold), Tokens::text());
        title->setObjectName("restart-due-title");
        t->addWidget(title);
        auto* body = label(notice->body, Tokens::sans(10.5), Tokens::dim(), true);
        body->setObjectName("restart-due-body");
        t->addWidget(body);
        row->addWidget(texts, 1);
        if (notice->restart) {
            ButtonLook look{restarting_ ? "Restarting\u2026" : "Restart Service", "", Tokens::bg(),
                            restarting_ ? Tokens::faint() : Tokens::signal(), std::nullopt, BannerTexts::restartHelp,
                            "", false};
            auto* restart = pill(look, Tokens::sans(11, FontWeight::semibold), 12, 5, 6);
            restart->setObjectName("restart-service");
            restart->setEnabled(!restarting_);
            connect(restart, &QPushButton::clicked, this, [this] { this->restart(); });
            row->addWidget(restart, 0, Qt::AlignTop);
        }
        column->addWidget(banner);
        column->addWidget(line(withOpacity(Tokens::signal(), 0.35)));
    }
    if (client_.connected() && client_.status().audioSystemGone) {
        // The service runs, but the audio system under it went away.
        auto* banner = new panel::Surface(withOpacity(Tokens::meterAmber(), 0.12), 0);
        banner->setObjectName("audio-system-banner");
        banner->setAccessibleName(qs(std::string(BannerTexts::audioSystemGoneTitle) + ". " + BannerTexts::audioSystemGoneBody));
        auto* row = hbox(banner, 9, {12, 9, 12, 9});
        row->addWidget(symbolLabel("exclamationmark.triangle.fill", 14, Tokens::meterAmber()), 0, Qt::AlignTop);
        auto* texts = new QWidget;
        auto* t = vbox(texts, 2);
        t->addWidget(label(BannerTexts::audioSystemGoneTitle, Tokens::sans(11.5, FontWeight::semibold), Tokens::text()));
        t->addWidget(label(BannerTexts::audioSystemGoneBody, Tokens::sans(10.5), Tokens::dim(), true));
        row->addWidget(texts, 1);
        column->addWidget(banner);
        column->addWidget(line(withOpacity(Tokens::meterAmber(), 0.35)));
    }
    const auto message = errorBannerMessage(client_.lastError(), client_.status().apps);
    if (!message.empty()) {
        // A change applied with a warning is not an error: amber, not red.
        const bool warning = client_.lastErrorIsWarning();
        const Color tint = warning ? Tokens::meterAmber() : Tokens::meterRed();
        auto* banner = new panel::Surface(withOpacity(tint, 0.13), 0);
        banner->setObjectName(warning ? "warning-banner" : "error-banner");
        banner->setAccessibleName(qs((warning ? "Tolvan warning: " : "Tolvan error: ") + message));
        auto* row = hbox(banner, 8, {12, 9, 12, 9});
        row->addWidget(symbolLabel("exclamationmark.triangle.fill", 13, tint), 0, Qt::AlignTop);
        auto* text = label(message, Tokens::sans(11.5, FontWeight::medium), Tokens::text(), true);
        text->setObjectName("error-message");
        row->addWidget(text, 1);
        if (!client_.lastError().empty()) {
            auto* dismiss = glyph("xmark", 10, Tokens::dim());
            dismiss->setObjectName("dismiss-error");
            setHelp(dismiss, "Dismiss", "Dismiss error");
            connect(dismiss, &QToolButton::clicked, this, [this] { client_.dismissError(); });
            row->addWidget(dismiss, 0, Qt::AlignTop);
        }
        column->addWidget(banner);
        column->addWidget(line(withOpacity(tint, 0.35)));
    }
    return box;
}

bool ServiceBannersView::restartable() const
{
    const auto& actions = MixerPanelActions::shared();
    return actions.repairService && actions.restartsService && actions.restartsService();
}

void ServiceBannersView::restart()
{
    if (restarting_ || repairing_) return;
    restarting_ = true;
    report_.clear();
    refresh();
    // A Repair of an installed copy restarts the service with the unit or
    // job of the installed version.
    kit::repairServiceInBackground(this, [this](RepairOutcome outcome) {
        QTimer::singleShot(400, this, [this, outcome] {
            client_.refresh();
            restarting_ = false;
            report_ = restartReport(outcome);
            refresh();
            QTimer::singleShot(6000, this, [this] {
                if (client_.connected()) report_.clear();
                refresh();
            });
        });
    });
}

void ServiceBannersView::repair()
{
    if (repairing_) return;
    repairing_ = true;
    report_.clear();
    refresh();
    kit::repairServiceInBackground(this, [this](RepairOutcome outcome) {
        QTimer::singleShot(400, this, [this, outcome] {
            client_.refresh();
            repairing_ = false;
            report_ = repairReport(outcome);
            refresh();
            // A report of success goes once the user had time to read it;
            // one of failure stays with the offline banner.
            if (outcome == RepairOutcome::started || outcome == RepairOutcome::answering) {
                QTimer::singleShot(6000, this, [this] {
                    if (client_.connected()) report_.clear();
                    refresh();
                });
            }
        });
    });
}

} // namespace tolvan
