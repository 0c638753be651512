#include "TolvanAppModel/Surfaces.hpp"

#include <string_view>

namespace tolvan::Surfaces {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

} // namespace

SurfaceRole role(const SurfaceWindow& window)
{
    if (window.floatingPanel) return SurfaceRole::mixer;
    if (window.className.find("MenuBarExtraWindow") != std::string::npos) return SurfaceRole::mixer;
    const std::string& id = window.identifier;
    for (std::string_view word : {"devices", "configs", "groups"})
        if (id == "tolvan." + std::string(word) || startsWith(id, word)) return SurfaceRole::mixer;
    if (id == "tolvan.settings") return SurfaceRole::settings;
    return SurfaceRole::other;
}

SurfaceRole current(const std::vector<SurfaceWindow>& windows)
{
    bool settings = false;
    for (const auto& window : windows) {
        if (!window.visible || window.minimized || !window.exposed || window.height < 200) continue;
        switch (role(window)) {
        case SurfaceRole::mixer: return SurfaceRole::mixer;
        case SurfaceRole::settings: settings = true; break;
        case SurfaceRole::other: break;
        }
    }
    return settings ? SurfaceRole::settings : SurfaceRole::other;
}

} // namespace tolvan::Surfaces
