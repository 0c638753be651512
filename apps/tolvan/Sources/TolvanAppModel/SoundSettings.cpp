#include "TolvanAppModel/SoundSettings.hpp"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <unistd.h>

namespace tolvan::SoundSettings {

namespace {

bool onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::istringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (folder.empty()) continue;
        const auto candidate = std::filesystem::path(folder) / program;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return true;
    }
    return false;
}

} // namespace

const std::vector<std::vector<std::string>>& candidates()
{
    static const std::vector<std::vector<std::string>> list{
        {"gnome-control-center", "sound"},
        {"systemsettings", "kcm_pulseaudio"},
        {"pavucontrol"},
    };
    return list;
}

std::optional<std::vector<std::string>> command(const std::function<bool(const std::string& program)>& installed)
{
    for (const auto& candidate : candidates())
        if (installed ? installed(candidate.front()) : onPath(candidate.front())) return candidate;
    return std::nullopt;
}

bool open()
{
    const auto found = command();
    if (!found) return false;
    QStringList arguments;
    for (std::size_t i = 1; i < found->size(); ++i) arguments << QString::fromStdString((*found)[i]);
    return QProcess::startDetached(QString::fromStdString(found->front()), arguments);
}

} // namespace tolvan::SoundSettings
