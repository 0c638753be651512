#pragma once

// The application's defaults: typed values under the platform's key names,
// kept in an INI file in the user's configuration folder. A missing key
// reads as false, 0 or nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QSettings;

namespace tolvan {

class UserDefaults {
public:
    // The application's own defaults ("com.quorvanetlabs.tolvan").
    static UserDefaults& standard();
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
