#include "TolvanAppViews/AudioUnitBrowserView.hpp"

#include "TolvanAppViews/EffectsWidgets.hpp"
#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/SymbolImages.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/AudioUnitBrowserModel.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvan {

using namespace effects;

namespace {

// A popover: a frameless popup that reports when it goes away.
class Popover : public QWidget {
public:
    explicit Popover(std::function<void()> onHidden)
        : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), onHidden_(std::move(onHidden))
    {
        setAttribute(Qt::WA_DeleteOnClose);
        setObjectName("popover");
        setStyleSheet(QString("#popover { background: %1; border: 1px solid %2; border-radius: 8px; }")
                          .arg(css(Tokens::panel()), css(Tokens::panelEdge())));
    }

protected:
    void hideEvent(QHideEvent* event) override
    {
        QWidget::hideEvent(event);
        if (auto done = std::move(onHidden_)) {
            onHidden_ = nullptr;
            done();
        }
        close();
    }

private:
    std::function<void()> onHidden_;
};

} // namespace

AudioUnitBrowserView::AudioUnitBrowserView(
    TolvanClient& client, std::function<void(const kelmar::AUComponentKey&)> onPick, QWidget* parent)
    : AudioUnitBrowserView(
          Source{[c = QPointer<TolvanClient>(&client)] { return c ? c->audioUnits() : std::vector<AudioUnitInfo>{}; },
              [c = QPointer<TolvanClient>(&client)] {
                  if (c) c->rescanAudioUnits();
              }},
          std::move(onPick), parent)
{
    connect(&client, &TolvanClient::changed, this, &AudioUnitBrowserView::reload);
}

AudioUnitBrowserView::AudioUnitBrowserView(
    Source source, std::function<void(const kelmar::AUComponentKey&)> onPick, QWidget* parent)
    : QWidget(parent), source_(std::move(source)), onPick_(std::move(onPick))
{
    setObjectName("audio-unit-browser");
    build();
}

void AudioUnitBrowserView::build()
{
    setFixedWidth(390);
    auto* column = vbox(this, 8, {12, 12, 12, 12});

    // The title with the count beside it; the subtitle under both, across
    // the whole width, so neither cuts the other off.
    auto* header = new QWidget;
    auto* h = hbox(header, 8);
    h->addWidget(plainLabel(AudioUnitBrowserModel::title, Tokens::sans(14, FontWeight::semibold), Tokens::text()));
    h->addStretch(1);
    auto* count = plainLabel("", Tokens::mono(8), Tokens::dim());
    count->setObjectName("browser-count");
    count_ = count;
    h->addWidget(count, 0, Qt::AlignVCenter);
    column->addWidget(header);
    auto* subtitle = plainLabel(AudioUnitBrowserModel::subtitle, Tokens::mono(8), Tokens::faint());
    subtitle->setObjectName("browser-subtitle");
    subtitle->setWordWrap(true);
    column->addWidget(subtitle);

    auto* searchRow = new QWidget;
    auto* s = hbox(searchRow, 6);
    searchField_ = new QLineEdit;
    searchField_->setObjectName("browser-search");
    searchField_->setPlaceholderText(AudioUnitBrowserModel::searchPlaceholder);
    searchField_->setAccessibleName(AudioUnitBrowserModel::searchPlaceholder);
    searchField_->setFont(tolvan::font(Tokens::sans(11)));
    styleField(searchField_);
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        search_ = text.toStdString();
        fillList();
    });
    s->addWidget(searchField_, 1);
    auto* rescan = symbolButton("arrow.clockwise", 11, Tokens::dim(), AudioUnitBrowserModel::rescanHelp,
        AudioUnitBrowserModel::rescanAccessibility);
    rescan->setObjectName("browser-rescan");
    connect(rescan, &QToolButton::clicked, this, [this] {
        if (source_.rescan) source_.rescan();
    });
    s->addWidget(rescan);
    column->addWidget(searchRow);

    auto* scroll = new QScrollArea;

    // No Tab stop of its own: Tab goes to the controls inside, which it scrolls into view.

    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setObjectName("browser-list");
    kit::nameScrollBars(scroll);
    scroll->setFixedHeight(280);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Shown whenever there is more to see; a bar with nothing to scroll is a
    // full-length handle that looks like a stuck control.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    styleScrollArea(scroll);
    list_ = new QWidget;
    list_->setStyleSheet("background: transparent;");
    listLayout_ = vbox(list_, 2);
    scroll->setWidget(list_);
    column->addWidget(scroll);

    shown_ = source_.units ? source_.units() : std::vector<AudioUnitInfo>{};
    fillList();
}

void AudioUnitBrowserView::setSearch(const std::string& text) { searchField_->setText(qs(text)); }

void AudioUnitBrowserView::reload()
{
    auto units = source_.units ? source_.units() : std::vector<AudioUnitInfo>{};
    if (units == shown_) return;
    shown_ = std::move(units);
    fillList();
}

void AudioUnitBrowserView::fillList()
{
    static_cast<QLabel*>(count_)->setText(qs(AudioUnitBrowserModel::countText(shown_)));
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    for (const auto& group : AudioUnitBrowserModel::groups(shown_, search_)) {
        listLayout_->addSpacing(4);
        auto* maker = plainLabel(group.maker, Tokens::mono(9), Tokens::dim());
        maker->setObjectName("browser-maker");
        listLayout_->addWidget(maker);
        for (const auto& unit : group.units) {
            auto* row = new QPushButton;
            row->setObjectName(qs("browser-unit-" + unit.id));
            row->setFlat(true);
            row->setCursor(Qt::PointingHandCursor);
            row->setAccessibleName(qs("Add " + unit.key.name));
            const Color hover = Tokens::light ? Color{0, 0, 0, 0.05} : Color{1, 1, 1, 0.06};
            row->setStyleSheet(QString("QPushButton { background: transparent; border: none; border-radius: 5px; }"
                                       "QPushButton:hover { background: %1; }")
                                   .arg(css(hover)));
            auto* r = hbox(row, 6, {4, 4, 6, 4});
            auto* icon = new QLabel;
            icon->setPixmap(QPixmap::fromImage(symbolImage("waveform.badge.plus", 14, qColor(Tokens::signal()))));
            icon->setStyleSheet("background: transparent;");
            icon->setAttribute(Qt::WA_TransparentForMouseEvents);
            r->addWidget(icon);
            // A long name ends in "…" before the Add, whole in the tool tip.
            auto* name = kit::elidedLabel(unit.key.name, Tokens::sans(11), Tokens::text());
            name->setObjectName("browser-unit-name");
            row->setToolTip(name->toolTip());
            name->setAttribute(Qt::WA_TransparentForMouseEvents);
            r->addWidget(name, 1);
            auto* add = plainLabel("Add", Tokens::mono(8), Tokens::dim());
            add->setAttribute(Qt::WA_TransparentForMouseEvents);
            r->addWidget(add);
            row->setMinimumHeight(r->sizeHint().height());
            const kelmar::AUComponentKey key = unit.key;
            connect(row, &QPushButton::clicked, this, [this, key] {
                if (onPick_) onPick_(key);
            });
            listLayout_->addWidget(row);
        }
    }
    const std::string empty = AudioUnitBrowserModel::emptyText(shown_, search_);
    if (!empty.empty()) {
        auto* text = plainLabel(empty, Tokens::sans(11), Tokens::dim());
        text->setObjectName("browser-empty");
        text->setWordWrap(true);
        listLayout_->addWidget(text);
    }
    listLayout_->addStretch(1);
}

QWidget* showAudioUnitBrowserPopover(QWidget* anchor, TolvanClient& client,
    std::function<void(const kelmar::AUComponentKey&)> onPick, std::function<void()> onClosed)
{
    auto* popover = new Popover(std::move(onClosed));
    auto* layout = vbox(popover, 0, {1, 1, 1, 1});
    QPointer<QWidget> self(popover);
    auto* browser = new AudioUnitBrowserView(client, [self, onPick = std::move(onPick)](const kelmar::AUComponentKey& key) {
        if (onPick) onPick(key);
        if (self) self->close();
    });
    layout->addWidget(browser);
    popover->adjustSize();
    QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height() + 4));
    if (const QScreen* screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - popover->width())));
        if (at.y() + popover->height() > area.bottom()) at.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - popover->height() - 4);
    }
    popover->move(at);
    popover->show();
    return popover;
}

} // namespace tolvan
