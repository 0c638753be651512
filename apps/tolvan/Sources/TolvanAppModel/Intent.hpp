#pragma once

// Actions that other programs run: each has a type name, a title, typed
// parameters and a perform function that returns a dialog, a value or
// nothing, or throws. A command-line front end runs them by type name:
//
//     tolvan-intent <Type> --<parameter> <value> ...
//
// It prints the dialog or the value and exits 0; it prints the error's
// text and exits non-zero when the action fails or was refused.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tolvan::intents {

struct IntentParameter {
    enum class Kind { string, integer, boolean };
    std::string name;  // the member name, "--name" on the command line
    std::string title; // as shown to the person
    Kind kind = Kind::string;
    // Inclusive bounds of the stepper that offers integers; values from
    // outside still reach the action unchanged.
    std::optional<std::pair<std::int64_t, std::int64_t>> stepperRange;
};

using IntentValue = std::variant<std::string, std::int64_t, bool>;
using IntentValues = std::map<std::string, IntentValue>;

struct IntentResult {
    std::optional<std::string> dialog;
    std::optional<std::variant<std::int64_t, bool>> value;
    // The service answered but refused: the dialog says so, and the front
    // end must not report success.
    bool refused = false;
};

// A failure whose text is exactly what the person reads.
class IntentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct IntentDescriptor {
    std::string type;
    std::string title;
    std::vector<IntentParameter> parameters;
    std::function<IntentResult(const IntentValues&)> perform;
};

// A ready-made entry of an action, offered by the desktop.
struct AppShortcut {
    std::string intentType;
    std::string phrase;
    std::string shortTitle;
    std::string systemImageName;
};

// Reads "--name value" pairs for `intent`; throws IntentError naming the
// first parameter that is unknown, missing or not of its kind.
IntentValues parseArguments(const IntentDescriptor& intent, const std::vector<std::string>& arguments);

// The front end: `arguments` excludes the program name. Returns the exit
// status (0 success, 1 failed or refused, 2 usage). --help (or -h) prints
// the usage and --version the version, on `out`, with the status 0.
int runCommandLine(const std::vector<IntentDescriptor>& intents, const std::vector<std::string>& arguments,
    std::ostream& out, std::ostream& err);

} // namespace tolvan::intents
