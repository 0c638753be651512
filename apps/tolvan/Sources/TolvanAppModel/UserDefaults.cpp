#include "TolvanAppModel/UserDefaults.hpp"

#include "TolvanAppModel/NumericConversion.hpp"

#include "TolvanCore/TolvanFolders.hpp"

#include "Support/UserFolders.hpp"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <system_error>
#include <utility>
#include <vector>

namespace tolvan {

namespace {

// Keys are stored verbatim; none of the application's keys holds "/", which
// the INI format would read as a group.
QString name(const std::string& key) { return QString::fromStdString(key); }

} // namespace

UserDefaults& UserDefaults::standard()
{
    static UserDefaults* const defaults = [] {
        const auto file = standardFile();
        carryOverEarlierDefaults(file, kelmar::UserFolders::configuration() / "Tolvan");
        return new UserDefaults(file.string());
    }();
    return *defaults;
}

std::filesystem::path UserDefaults::standardFile() { return TolvanFolders::configuration() / "app-settings.ini"; }

bool UserDefaults::carryOverEarlierDefaults(const std::filesystem::path& file, const std::filesystem::path& earlierFolder)
{
    std::error_code error;
    if (std::filesystem::exists(file, error) || error) return false;
    struct Earlier {
        std::filesystem::path file;
        // Earlier names and ours; a name not listed is kept.
        std::vector<std::pair<QString, QString>> renamed;
    };
    const Earlier earlier[] = {
        {earlierFolder / "com.quorvanetlabs.tolvan.ini",
            {{"NSWindow Frame ", "tolvan.windowFrame."}, {"SUEnableAutomaticChecks", "tolvan.automaticUpdateChecks"}}},
        {earlierFolder / "GlobalPreferences.ini", {{"AppleInterfaceStyle", "tolvan.interfaceStyle"}}},
    };
    std::vector<std::filesystem::path> carried;
    QSettings target(QString::fromStdString(file.string()), QSettings::IniFormat);
    for (const auto& source : earlier) {
        if (!std::filesystem::is_regular_file(source.file, error)) continue;
        const QSettings values(QString::fromStdString(source.file.string()), QSettings::IniFormat);
        if (values.status() != QSettings::NoError) continue;
        for (const QString& key : values.allKeys()) {
            QString ours = key;
            for (const auto& [from, to] : source.renamed) {
                if (key.startsWith(from)) {
                    ours = to + key.mid(from.size());
                    break;
                }
            }
            // The first file's value wins over the global one.
            if (!target.contains(ours)) target.setValue(ours, values.value(key));
        }
        carried.push_back(source.file);
    }
    if (carried.empty()) return false;
    std::filesystem::create_directories(file.parent_path(), error);
    target.sync();
    // The earlier files go only once their values are safely in the new one.
    if (target.status() != QSettings::NoError || !std::filesystem::is_regular_file(file, error)) return false;
    for (const auto& old : carried) std::filesystem::remove(old, error);
    std::filesystem::remove(earlierFolder, error); // only when that left it empty
    return true;
}

UserDefaults::UserDefaults(const std::string& iniFile)
    : UserDefaults(std::make_unique<QSettings>(QString::fromStdString(iniFile), QSettings::IniFormat))
{
}

UserDefaults::UserDefaults(std::unique_ptr<QSettings> settings) : settings_(std::move(settings)) {}

UserDefaults::~UserDefaults() = default;

bool UserDefaults::hasKey(const std::string& key) const { return settings_->contains(name(key)); }

bool UserDefaults::boolForKey(const std::string& key) const
{
    const QVariant value = settings_->value(name(key));
    if (!value.isValid()) return false;
    const QString text = value.toString().trimmed().toLower();
    if (text == "true" || text == "yes") return true;
    bool isNumber = false;
    const double number = text.toDouble(&isNumber);
    return isNumber && number != 0;
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const
{
    bool isNumber = false;
    const QString text = settings_->value(name(key)).toString().trimmed();
    const qlonglong whole = text.toLongLong(&isNumber);
    if (isNumber) return whole;
    const double number = text.toDouble(&isNumber);
    return isNumber ? truncatedInteger(number) : 0;
}

double UserDefaults::doubleForKey(const std::string& key) const
{
    bool isNumber = false;
    const double number = settings_->value(name(key)).toString().trimmed().toDouble(&isNumber);
    return isNumber ? number : 0.0;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const
{
    const QVariant value = settings_->value(name(key));
    if (!value.isValid()) return std::nullopt;
    return value.toString().toStdString();
}

void UserDefaults::set(const std::string& key, bool value) { settings_->setValue(name(key), value); }
void UserDefaults::set(const std::string& key, std::int64_t value)
{
    settings_->setValue(name(key), static_cast<qlonglong>(value));
}
void UserDefaults::set(const std::string& key, double value) { settings_->setValue(name(key), value); }
void UserDefaults::set(const std::string& key, const std::string& value)
{
    settings_->setValue(name(key), QString::fromStdString(value));
}
void UserDefaults::removeObject(const std::string& key) { settings_->remove(name(key)); }
void UserDefaults::synchronize() { settings_->sync(); }

} // namespace tolvan
