#include "TolvanAppViews/SupportCenter.hpp"

#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/ServiceBannersView.hpp"
#include "TolvanAppViews/SetupAssistant.hpp"
#include "TolvanAppViews/SupportActions.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanAppModel/TolvanUpdater.hpp"


#include <QKeySequence>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QFontMetrics>
#include <QListWidget>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvan {

using namespace kit;

SupportCenterActions& SupportCenterActions::shared()
{
    static SupportCenterActions actions = [] {
        SupportCenterActions a;
        a.openSetup = [](TolvanClient& client) { SetupAssistant::show(client); };
        a.exportBundle = [](TolvanClient& client) { SupportActions::exportSupportBundle(client); };
        a.openURL = [](const std::string& url) { SupportActions::openURL(url); };
        a.showUninstall = [](QWidget* window, TolvanClient& client) { SupportActions::showUninstall(window, client); };
        return a;
    }();
    return actions;
}

std::string SupportCenter::appVersion()
{
    return TolvanUpdater::bundleInformation("CFBundleShortVersionString").value_or("development");
}

namespace {

QToolButton* toolbarButton(const std::string& title, const std::string& symbol)
{
    auto* b = new QToolButton;
    b->setText(qs(title));
    b->setIcon(symbolIcon(symbol, 14, Tokens::text()));
    b->setIconSize(QSize(14, 14));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setFont(tolvan::font(Tokens::sans(12, FontWeight::medium)));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QString("QToolButton { color: %1; background: transparent; border: 1px solid transparent;"
                             " border-radius: 6px; padding: 4px 8px; }"
                             "QToolButton:hover { background: %2; border-color: %3; }")
                         .arg(css(Tokens::text()), css(Tokens::node()), css(Tokens::panelEdge())));
    return b;
}

} // namespace

SupportCenterView::SupportCenterView(TolvanClient& client, QWidget* parent) : QWidget(parent), client_(client)
{
    setObjectName("support-center");
    QPalette p = palette();
    p.setColor(QPalette::Window, qColor(Tokens::bg()));
    setPalette(p);
    setAutoFillBackground(true);

    auto* outer = vbox(this, 0);
    outer->addWidget(new ServiceBannersView(client));

    // Toolbar
    auto* toolbar = new QWidget;
    toolbar->setObjectName("toolbar");
    auto* tb = hbox(toolbar, 6, {12, 8, 12, 8});
    tb->addStretch(1);
    auto* setup = toolbarButton("Setup Assistant", "checklist");
    setup->setObjectName("toolbar-setup");
    auto* exportButton = toolbarButton("Export Support Bundle", "square.and.arrow.up");
    exportButton->setObjectName("toolbar-export");
    auto* mail = toolbarButton("Email Support", "envelope");
    mail->setObjectName("toolbar-email");
    tb->addWidget(setup);
    tb->addWidget(exportButton);
    tb->addWidget(mail);
    outer->addWidget(toolbar);
    auto* rule = new QFrame;
    rule->setFixedHeight(1);
    rule->setStyleSheet(QString("background: %1; border: none;").arg(css(Tokens::panelEdge())));
    outer->addWidget(rule);
    connect(setup, &QToolButton::clicked, this, [this] {
        if (const auto& a = SupportCenterActions::shared().openSetup) a(client_);
    });
    connect(exportButton, &QToolButton::clicked, this, [this] {
        if (const auto& a = SupportCenterActions::shared().exportBundle) a(client_);
    });
    connect(mail, &QToolButton::clicked, this, [this] { emailSupport(); });

    auto* split = new QSplitter(Qt::Horizontal);
    split->setChildrenCollapsible(false);
    split->setHandleWidth(1);
    split->setStyleSheet(QString("QSplitter::handle { background: %1; }").arg(css(Tokens::panelEdge())));
    outer->addWidget(split, 1);

    // Sidebar
    auto* sidebar = new QWidget;
    sidebar->setObjectName("sidebar");
    sidebar->setAutoFillBackground(true);
    QPalette sp = sidebar->palette();
    sp.setColor(QPalette::Window, qColor(Tokens::panel()));
    sidebar->setPalette(sp);
    auto* s = vbox(sidebar, 8, {12, 14, 12, 12});
    s->addWidget(label(SupportCenterTexts::sidebarTitle, Tokens::sans(13, FontWeight::semibold), Tokens::text()));
    search_ = textField("", SupportCenterTexts::searchPrompt);
    search_->setObjectName("search");
    search_->setAccessibleName(SupportCenterTexts::searchPrompt);
    search_->setClearButtonEnabled(true);
    s->addWidget(search_);
    list_ = new QListWidget;
    list_->setObjectName("topics");
    list_->setAccessibleName("Help topics");
    list_->setFrameShape(QFrame::NoFrame);
    list_->setIconSize(QSize(15, 15));
    list_->setFont(tolvan::font(Tokens::sans(12.5)));
    list_->setStyleSheet(QString("QListWidget { background: transparent; color: %1; outline: none; }"
                                 "QListWidget::item { padding: 5px 4px; border-radius: 6px; }"
                                 "QListWidget::item:selected { background: %2; color: %1; }"
                                 "QListWidget::item:hover:!selected { background: %3; }")
                             .arg(css(Tokens::text()), css(Tokens::signalSoft()), css(Tokens::hover())));
    styleScrollBars(list_);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    s->addWidget(list_, 1);
    split->addWidget(sidebar);
    // Wide enough for every topic's title: none is cut off.
    const QFontMetrics metrics(list_->font());
    int widest = 0;
    for (HelpTopic topic : HelpTopics::all())
        widest = std::max(widest, metrics.horizontalAdvance(qs(HelpTopics::title(topic))));
    // The icon and its gap, the item's padding and the sidebar's margins.
    const int sidebarWidth = std::max(220, widest + 15 + 8 + 8 + 24 + 12);
    sidebar->setMinimumWidth(sidebarWidth);

    // Detail
    auto* detail = new QWidget;
    detail_ = vbox(detail, 0);
    split->addWidget(detail);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({sidebarWidth, 900 - sidebarWidth});

    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { setSearch(text.toStdString()); });
    connect(list_, &QListWidget::currentRowChanged, this, [this](int) {
        if (filling_) return;
        auto* item = list_->currentItem();
        model_.select(item ? HelpTopics::fromRawValue(item->data(Qt::UserRole).toString().toStdString()) : std::nullopt);
        showArticle();
    });
    fillList();
    showArticle();
}

void SupportCenterView::setSearch(const std::string& text)
{
    if (search_->text().toStdString() != text) {
        search_->setText(QString::fromStdString(text)); // comes back through textChanged
        return;
    }
    model_.setSearch(text);
    fillList();
    showArticle();
}

void SupportCenterView::selectTopic(std::optional<HelpTopic> topic)
{
    model_.select(topic);
    fillList();
    showArticle();
}

void SupportCenterView::fillList()
{
    filling_ = true;
    list_->clear();
    // The list marks the topic whose article shows, also while the search
    // has left the selection unset.
    const auto shown = model_.selectedTopic();
    for (HelpTopic topic : model_.topics()) {
        auto* item = new QListWidgetItem(symbolIcon(HelpTopics::symbolName(topic), 15, Tokens::signal()),
                                         qs(HelpTopics::title(topic)));
        item->setData(Qt::UserRole, qs(HelpTopics::rawValue(topic)));
        list_->addItem(item);
        if (shown == topic) list_->setCurrentItem(item);
    }
    filling_ = false;
}

void SupportCenterView::showArticle()
{
    if (shown_) shown_->deleteLater();
    const auto topic = model_.selectedTopic();
    if (topic) {
        shown_ = article(*topic);
    } else {
        auto* empty = new QWidget;
        empty->setObjectName("no-topic");
        auto* e = vbox(empty, 6);
        e->addStretch(1);
        auto* icon = symbolLabel("questionmark.circle", 36, Tokens::faint());
        e->addWidget(icon, 0, Qt::AlignHCenter);
        auto* title = label(SupportCenterTexts::noTopicTitle, Tokens::sans(16, FontWeight::semibold), Tokens::text());
        e->addWidget(title, 0, Qt::AlignHCenter);
        e->addWidget(label(SupportCenterTexts::noTopicDescription, Tokens::sans(12), Tokens::dim()), 0, Qt::AlignHCenter);
        e->addStretch(1);
        shown_ = empty;
    }
    detail_->addWidget(shown_);
}

QWidget* SupportCenterView::article(HelpTopic topic)
{
    auto* scroll = new QScrollArea;
    // No Tab stop of its own: Tab goes to the controls inside, which it scrolls into view.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setObjectName(qs("article:" + HelpTopics::rawValue(topic)));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    styleScrollBars(scroll);
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette p = page->palette();
    p.setColor(QPalette::Window, qColor(Tokens::bg()));
    page->setPalette(p);
    auto* outer = hbox(page, 0);
    auto* content = new QWidget;
    content->setMaximumWidth(680);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = vbox(content, 20, {28, 28, 28, 28});
    outer->addWidget(content, 1);
    outer->addStretch(0);

    auto* heading = new QWidget;
    auto* h = hbox(heading, 10);
    h->addWidget(symbolLabel(HelpTopics::symbolName(topic), 24, Tokens::signal()));
    auto* title = label(HelpTopics::title(topic), Tokens::display(24), Tokens::text());
    title->setObjectName("article-title");
    h->addWidget(title, 1);
    column->addWidget(heading);

    for (const auto& section : HelpTopics::sections(topic)) {
        auto* block = new QWidget;
        auto* b = vbox(block, 4);
        b->addWidget(label(section.heading, Tokens::sans(14, FontWeight::semibold), Tokens::text()));
        auto* body = label(section.body, Tokens::sans(12), Tokens::dim(), true);
        body->setTextInteractionFlags(Qt::TextSelectableByMouse);
        b->addWidget(body);
        column->addWidget(block);
    }

    const auto buttons = HelpTopics::buttons(topic);
    if (!buttons.empty()) {
        auto* row = new QWidget;
        auto* r = hbox(row, 8);
        for (HelpButton which : buttons) {
            auto* b = button(HelpTopics::buttonTitle(which), which == HelpButton::uninstall ? "destructive" : "");
            b->setObjectName(qs("article-button:" + HelpTopics::buttonTitle(which)));
            connect(b, &QPushButton::clicked, this, [this, which] {
                auto& actions = SupportCenterActions::shared();
                switch (which) {
                case HelpButton::openSetup:
                    if (actions.openSetup) actions.openSetup(client_);
                    break;
                case HelpButton::exportBundle:
                    if (actions.exportBundle) actions.exportBundle(client_);
                    break;
                case HelpButton::uninstall:
                    if (actions.showUninstall) actions.showUninstall(window(), client_);
                    break;
                }
            });
            r->addWidget(b);
        }
        r->addStretch(1);
        column->addWidget(row);
    }

    auto* rule = new QFrame;
    rule->setFixedHeight(1);
    rule->setStyleSheet(QString("background: %1; border: none;").arg(css(Tokens::panelEdge())));
    column->addWidget(rule);
    auto* footer = label(SupportCenterModel::footer(SupportCenter::appVersion()), Tokens::mono(10.5), Tokens::faint());
    footer->setObjectName("article-footer");
    column->addWidget(footer);
    column->addStretch(1);
    scroll->setWidget(page);
    return scroll;
}

void SupportCenterView::emailSupport()
{
    const auto url = SupportCenterModel::supportMailURL(SupportCenter::appVersion());
    if (url.empty()) return;
    if (const auto& open = SupportCenterActions::shared().openURL) open(url);
}

// ---- Window

SupportCenterWindow::SupportCenterWindow(TolvanClient& client) : QWidget(nullptr, Qt::Window)
{
    setObjectName("support-center-window");
    setWindowTitle(SupportCenterTexts::windowTitle);
    auto* layout = vbox(this, 0);
    view_ = new SupportCenterView(client);
    layout->addWidget(view_);
    // Its view is drawn once: a new palette draws a new one, on the same
    // search and topic.
    kit::followPalette(this, client, [this, &client, layout] {
        const std::string search = view_->model().search();
        const auto topic = view_->model().selection();
        auto* fresh = new SupportCenterView(client);
        fresh->setSearch(search);
        fresh->selectTopic(topic);
        delete layout->replaceWidget(view_, fresh);
        view_->deleteLater();
        view_ = fresh;
    });
    setMinimumSize(720, 480);
    resize(900, 620);
    kit::closeOnKeys(this, {QKeySequence(Qt::Key_Escape), QKeySequence("Ctrl+W")});
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

namespace {

QPointer<SupportCenterWindow>& kept()
{
    static QPointer<SupportCenterWindow> window;
    return window;
}

} // namespace

SupportCenterWindow* SupportCenter::window() { return kept().data(); }

std::unique_ptr<SupportCenterWindow> SupportCenter::make(TolvanClient& client)
{
    return std::make_unique<SupportCenterWindow>(client);
}

void SupportCenter::show(TolvanClient& client)
{
    // Made once; closing only hides it, so selection and search stay. It
    // speaks to its client, so it goes when the client does and never
    // outlives it.
    if (kept().isNull()) {
        kept() = make(client).release();
        QObject::connect(&client, &QObject::destroyed, [window = kept()] { delete window.data(); });
    }
    kit::present(kept());
}

} // namespace tolvan
