#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace kelmar {

// One value of a property list: a Boolean, an integer, a real number, text,
// raw data, a date, an array or a dictionary with text keys.
class PropertyListValue {
public:
    using Array = std::vector<PropertyListValue>;
    using Dictionary = std::map<std::string, PropertyListValue>;
    using Data = std::vector<std::uint8_t>;
    struct Date {
        double secondsSince2001 = 0;
        bool operator==(const Date&) const = default;
    };
    using Storage = std::variant<bool, std::int64_t, double, std::string, Data, Date, Array, Dictionary>;

    // An empty dictionary.
    PropertyListValue() : storage_(Dictionary{}) {}
    PropertyListValue(bool value) : storage_(value) {}                       // NOLINT
    PropertyListValue(std::int64_t value) : storage_(value) {}               // NOLINT
    PropertyListValue(int value) : storage_(std::int64_t{value}) {}          // NOLINT
    PropertyListValue(double value) : storage_(value) {}                     // NOLINT
    PropertyListValue(std::string value) : storage_(std::move(value)) {}     // NOLINT
    PropertyListValue(const char* value) : storage_(std::string(value)) {}   // NOLINT
    PropertyListValue(Data value) : storage_(std::move(value)) {}            // NOLINT
    PropertyListValue(Date value) : storage_(value) {}                       // NOLINT
    PropertyListValue(Array value) : storage_(std::move(value)) {}           // NOLINT
    PropertyListValue(Dictionary value) : storage_(std::move(value)) {}      // NOLINT

    const Storage& storage() const { return storage_; }

    // The value as T, or nullptr when it holds another kind.
    template <class T>
    const T* get() const
    {
        return std::get_if<T>(&storage_);
    }

    const Dictionary* dictionary() const { return get<Dictionary>(); }
    const Array* array() const { return get<Array>(); }

    // A number (integer or real) as a double; none for anything else.
    bool number(double& out) const;

    bool operator==(const PropertyListValue& other) const { return storage_ == other.storage_; }

private:
    Storage storage_;
};

using PropertyListDictionary = PropertyListValue::Dictionary;

} // namespace kelmar
