#include "TolvanAppModel/Intent.hpp"

#include "Support/ProgramOptions.hpp"

#include <charconv>
#include <ostream>

namespace tolvan::intents {

namespace {

std::optional<bool> parseBool(const std::string& text)
{
    static const std::pair<const char*, bool> words[] = {
        {"true", true}, {"false", false}, {"yes", true}, {"no", false}, {"on", true}, {"off", false}, {"1", true},
        {"0", false}};
    for (const auto& [word, value] : words)
        if (text == word) return value;
    return std::nullopt;
}

std::optional<std::int64_t> parseInteger(const std::string& text)
{
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

void printUsage(const std::vector<IntentDescriptor>& intents, std::ostream& to)
{
    to << "usage: tolvan-intent [--notify] <action> [--parameter value ...]\n"
          "       tolvan-intent --help | --version\n";
    for (const auto& intent : intents) {
        to << "  " << intent.type << " (" << intent.title << ")";
        for (const auto& parameter : intent.parameters) to << " --" << parameter.name;
        to << "\n";
    }
}

} // namespace

IntentValues parseArguments(const IntentDescriptor& intent, const std::vector<std::string>& arguments)
{
    IntentValues values;
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const auto& flag = arguments[i];
        if (flag.rfind("--", 0) != 0) throw IntentError("Unexpected argument: " + flag);
        const auto name = flag.substr(2);
        const IntentParameter* parameter = nullptr;
        for (const auto& candidate : intent.parameters)
            if (candidate.name == name) parameter = &candidate;
        if (!parameter) throw IntentError("Unknown parameter: " + flag);
        if (i + 1 >= arguments.size()) throw IntentError("Missing value for " + flag);
        const auto& text = arguments[i + 1];
        switch (parameter->kind) {
        case IntentParameter::Kind::string: values[name] = text; break;
        case IntentParameter::Kind::integer: {
            const auto value = parseInteger(text);
            if (!value) throw IntentError(parameter->title + " must be a whole number");
            values[name] = *value;
            break;
        }
        case IntentParameter::Kind::boolean: {
            const auto value = parseBool(text);
            if (!value) throw IntentError(parameter->title + " must be true or false");
            values[name] = *value;
            break;
        }
        }
    }
    for (const auto& parameter : intent.parameters)
        if (!values.count(parameter.name)) throw IntentError("Missing --" + parameter.name + " (" + parameter.title + ")");
    return values;
}

int runCommandLine(const std::vector<IntentDescriptor>& intents, const std::vector<std::string>& arguments,
    std::ostream& out, std::ostream& err)
{
    if (arguments.empty()) {
        printUsage(intents, err);
        return kelmar::ProgramOptions::unknownOptionExit;
    }
    const std::string& first = arguments[0];
    if (first == kelmar::ProgramOptions::helpOption || first == "-h") {
        printUsage(intents, out);
        return 0;
    }
    if (first == kelmar::ProgramOptions::versionOption) {
        out << "tolvan-intent " << kelmar::ProgramOptions::version() << "\n";
        return 0;
    }
    const IntentDescriptor* intent = nullptr;
    for (const auto& candidate : intents)
        if (candidate.type == first) intent = &candidate;
    if (!intent) {
        err << (first.rfind('-', 0) == 0 ? "Unknown option: " : "Unknown action: ") << first << "\n";
        printUsage(intents, err);
        return kelmar::ProgramOptions::unknownOptionExit;
    }
    IntentValues values;
    try {
        values = parseArguments(*intent, {arguments.begin() + 1, arguments.end()});
    } catch (const IntentError& error) {
        err << error.what() << "\n";
        return 2;
    }
    try {
        const auto result = intent->perform(values);
        if (result.dialog) (result.refused ? err : out) << *result.dialog << "\n";
        if (result.value) {
            if (const auto* number = std::get_if<std::int64_t>(&*result.value)) out << *number << "\n";
            if (const auto* flag = std::get_if<bool>(&*result.value)) out << (*flag ? "true" : "false") << "\n";
        }
        return result.refused ? 1 : 0;
    } catch (const std::exception& error) {
        err << error.what() << "\n";
        return 1;
    }
}

} // namespace tolvan::intents
