#include "TolvanAppViews/ShowableWindows.hpp"

#include "TolvanAppViews/TokenColors.hpp"

#include "TolvanAppModel/Tokens.hpp"

#include <QPalette>
#include <QWidget>

#include <functional>
#include <utility>

namespace tolvan {

namespace {

// The mixer panel as a free-floating window; its content comes with the panel.
std::unique_ptr<QWidget> makeFloatingPanel()
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName("tolvan.floating-panel");
    window->setWindowTitle("Tolvan");
    window->resize(660, 650);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, qColor(Tokens::bg()));
    palette.setColor(QPalette::WindowText, qColor(Tokens::text()));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    return window;
}

const std::vector<std::pair<std::string, std::function<std::unique_ptr<QWidget>()>>>& table()
{
    static const std::vector<std::pair<std::string, std::function<std::unique_ptr<QWidget>()>>> windows{
        {"floating-panel", makeFloatingPanel},
    };
    return windows;
}

} // namespace

std::vector<std::string> showableWindowNames()
{
    std::vector<std::string> names;
    for (const auto& [name, make] : table()) names.push_back(name);
    return names;
}

std::unique_ptr<QWidget> makeShowableWindow(const std::string& name)
{
    for (const auto& [known, make] : table())
        if (known == name) return make();
    return nullptr;
}

} // namespace tolvan
