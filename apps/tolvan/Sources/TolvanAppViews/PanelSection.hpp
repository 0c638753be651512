#pragma once

// One section of the mixer panel (banners, header, removal notice, SYSTEM
// card, applications, footer): it draws its content from what its model
// derives and redraws it only when that changed.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QVBoxLayout;

namespace tolvan {

class PanelSection : public QWidget {
    Q_OBJECT
public:
    explicit PanelSection(QWidget* parent = nullptr);

    // Redraws the content when its signature changed.
    void refresh();
    // The next refresh redraws whatever the signature says.
    void invalidate() { signature_.reset(); }

Q_SIGNALS:
    // Something this section owns changed: the panel refreshes soon.
    void refreshRequested();

protected:
    // Everything the content shows, as text: equal signatures draw equal content.
    virtual std::string signature() const = 0;
    // The content; none hides the section.
    virtual QWidget* build() = 0;
    // Runs at every refresh after the content is current: parts that keep
    // their widgets bring them up to date here.
    virtual void refreshContent() {}
    QWidget* content() const { return content_; }
    QVBoxLayout* sectionLayout() const { return layout_; }

private:
    QVBoxLayout* layout_ = nullptr;
    std::optional<std::string> signature_;
    QPointer<QWidget> content_;
};

// A section given its signature and content as functions, for the parts
// of a section that redraw on their own.
class FunctionSection : public PanelSection {
public:
    FunctionSection(std::function<std::string()> signature, std::function<QWidget*()> build, QWidget* parent = nullptr);

protected:
    std::string signature() const override { return signature_(); }
    QWidget* build() override { return build_(); }

private:
    std::function<std::string()> signature_;
    std::function<QWidget*()> build_;
};

} // namespace tolvan
