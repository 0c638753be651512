#include "TolvanAppModel/UserDefaults.hpp"

#include "TolvanAppModel/NumericConversion.hpp"

#include <QSettings>
#include <QString>
#include <QVariant>

namespace tolvan {

namespace {

// Keys are stored verbatim; none of the application's keys holds "/", which
// the INI format would read as a group.
QString name(const std::string& key) { return QString::fromStdString(key); }

} // namespace

UserDefaults& UserDefaults::standard()
{
    static UserDefaults* const defaults = new UserDefaults(
        std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "Tolvan", "com.quorvanetlabs.tolvan"));
    return *defaults;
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
