#pragma once

// One application's icon, looked up by bundle identifier off the main
// thread, once per application, shared by every view of it. A lookup that
// finds nothing is tried again at most 30 seconds after the previous one
// began. The icon is kept as where it is (a file path or a theme icon name)
// and, for a file, the file's bytes, read with the lookup; the views decode
// those and never open the file themselves.

#include <QByteArray>
#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvan {

class AppIconModel : public QObject {
    Q_OBJECT
public:
    explicit AppIconModel(QObject* parent = nullptr) : QObject(parent) {}

    const std::optional<std::string>& icon() const { return icon_; }
    // The bytes of the file when `icon` is an absolute path; empty for a
    // theme icon name.
    const QByteArray& iconData() const { return iconData_; }
    bool inFlight() const { return inFlight_; }
    std::optional<double> lastAttempt() const { return lastAttempt_; }

    // Starts a lookup when none is running, no icon is known and the last
    // one began at least 30 s ago.
    void refresh(const std::string& bundleID);

Q_SIGNALS:
    void iconChanged();

private:
    std::optional<std::string> icon_;
    QByteArray iconData_;
    bool inFlight_ = false;
    std::optional<double> lastAttempt_;
};

// The shared models by bundle identifier and how icons are found.
struct AppIconCache {
    // Finds where an application's icon is; runs on a worker thread.
    using Lookup = std::function<std::optional<std::string>(const std::string& bundleID)>;

    // Views hold the model they were given; a model the cache dropped stays
    // alive for them.
    static std::shared_ptr<AppIconModel> model(const std::string& bundleID);
    // Tests replace the lookup and the clock (seconds, monotonic) and may
    // run lookups inline; the defaults use the desktop's application entries
    // and at most three worker threads.
    static void configure(Lookup lookup, std::function<double()> now, bool inline_ = false);
    static void reset();

    // What a view shows of the icon a lookup found: a theme icon name as it
    // is; an absolute path with the bytes of the file it names, only when
    // that is a regular file of at most maximumIconBytes. Any other path (a
    // named pipe, which would block its reader until a writer came, a
    // device, a folder, a larger file, a relative path) names no icon, and
    // the placeholder stays. The file is opened without blocking.
    struct FoundIcon {
        std::string location;
        QByteArray data;
    };
    static constexpr std::size_t maximumIconBytes = 8u << 20;
    static std::optional<FoundIcon> loadIcon(const std::optional<std::string>& location);

    // Where an application's icon is (a theme icon name or an absolute
    // path): the Icon= of its installed desktop entry, else the icon file of
    // its bundle in one of the application folders, else the Icon= of a
    // desktop entry named after it that the menus do not show; none when
    // none names one.
    static std::optional<std::string> findIcon(const std::string& bundleID);
    // The Icon= of the entry the service lists the application by (see
    // platform::desktop::installedApplications).
    static std::optional<std::string> installedApplicationIcon(const std::string& bundleID);
    // The desktop entry "<bundleID>.desktop" in the data folders, its Icon=.
    static std::optional<std::string> desktopEntryIcon(const std::string& bundleID);
    // The "CFBundleIconFile" in "Contents/Resources" of the first bundle with
    // that identifier at the top of `folders`.
    static std::optional<std::string> bundleIcon(const std::string& bundleID,
                                                 const std::vector<std::filesystem::path>& folders);
    // $TOLVAN_APPLICATIONS_DIR when it names a folder; none otherwise.
    static std::vector<std::filesystem::path> applicationFolders();
};

} // namespace tolvan
