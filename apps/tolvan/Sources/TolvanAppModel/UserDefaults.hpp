#pragma once

// The application's defaults: typed values under key names of our own, kept
// in an INI file in Tolvan's configuration folder. A missing key reads as
// false, 0 or nothing.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QSettings;

namespace tolvan {

class UserDefaults {
public:
    // The application's own defaults, in `standardFile()`; an earlier
    // version's are carried over into it at the first use.
    static UserDefaults& standard();
    // $XDG_CONFIG_HOME/tolvan/app-settings.ini.
    static std::filesystem::path standardFile();
    // Earlier versions kept the defaults in a second folder,
    // "$XDG_CONFIG_HOME/Tolvan", as "com.quorvanetlabs.tolvan.ini" (window
    // frames under "NSWindow Frame <name>", the automatic update checks
    // under "SUEnableAutomaticChecks") and "GlobalPreferences.ini" (the
    // appearance under "AppleInterfaceStyle"). While `file` does not exist,
    // their values are written to it under our names, and once it is
    // written the old files (and the folder, when that leaves it empty) are
    // removed. Answers whether anything was carried over.
    static bool carryOverEarlierDefaults(const std::filesystem::path& file, const std::filesystem::path& earlierFolder);
    // Defaults in a given INI file (tests, or another domain).
    explicit UserDefaults(const std::string& iniFile);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    bool hasKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    std::int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;

    void set(const std::string& key, bool value);
    void set(const std::string& key, std::int64_t value);
    void set(const std::string& key, double value);
    void set(const std::string& key, const std::string& value);
    void removeObject(const std::string& key);
    // Writes pending changes to the file.
    void synchronize();

private:
    explicit UserDefaults(std::unique_ptr<QSettings> settings);
    std::unique_ptr<QSettings> settings_;
};

} // namespace tolvan
