#include "Platform/Desktop/DesktopEntry.hpp"

#include "Support/FileIO.hpp"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace platform::desktop {

namespace {

constexpr std::size_t maximumEntryBytes = 1 << 20;

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The escapes of a string value: \s, \n, \t, \r and \\; any other backslash
// stays as it is (the Exec line's quoting reads those).
std::string unescaped(const std::string& value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[i + 1]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: out += value[i]; continue;
        }
        ++i;
    }
    return out;
}

// The words of an Exec line: separated by spaces, a word in double quotes
// may hold spaces, and inside quotes a backslash takes the next character
// as it is.
std::vector<std::string> execWords(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < line.size()) {
                word += line[++i];
            } else {
                word += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '"')
            quoted = true;
        else
            word += c;
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

} // namespace

std::optional<DesktopEntry> DesktopEntry::read(const std::filesystem::path& path)
{
    try {
        return parse(kelmar::FileIO::readFile(path, maximumEntryBytes));
    } catch (const kelmar::FileIO::FileError&) {
        return std::nullopt;
    }
}

std::optional<DesktopEntry> DesktopEntry::parse(const std::string& text)
{
    DesktopEntry entry;
    bool inGroup = false, sawGroup = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inGroup = line == "[Desktop Entry]";
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, equals));
        // The first of a repeated key counts.
        if (!key.empty()) entry.values_.emplace(key, trimmed(line.substr(equals + 1)));
    }
    if (!sawGroup) return std::nullopt;
    return entry;
}

std::optional<std::string> DesktopEntry::string(const std::string& key) const
{
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return unescaped(it->second);
}

std::optional<std::string> DesktopEntry::localeString(const std::string& key, const std::string& locale) const
{
    // lang_COUNTRY.ENCODING@MODIFIER: the encoding plays no part in matching.
    std::string lang = locale, modifier;
    if (const auto at = lang.find('@'); at != std::string::npos) {
        modifier = lang.substr(at + 1);
        lang.erase(at);
    }
    if (const auto dot = lang.find('.'); dot != std::string::npos) lang.erase(dot);
    std::string country;
    if (const auto underscore = lang.find('_'); underscore != std::string::npos) {
        country = lang.substr(underscore + 1);
        lang.erase(underscore);
    }
    if (!lang.empty()) {
        std::vector<std::string> candidates;
        if (!country.empty() && !modifier.empty()) candidates.push_back(lang + "_" + country + "@" + modifier);
        if (!country.empty()) candidates.push_back(lang + "_" + country);
        if (!modifier.empty()) candidates.push_back(lang + "@" + modifier);
        candidates.push_back(lang);
        for (const auto& candidate : candidates)
            if (auto value = string(key + "[" + candidate + "]")) return value;
    }
    return string(key);
}

bool DesktopEntry::boolean(const std::string& key) const
{
    const auto it = values_.find(key);
    return it != values_.end() && it->second == "true";
}

std::vector<std::string> DesktopEntry::list(const std::string& key) const
{
    std::vector<std::string> items;
    const auto it = values_.find(key);
    if (it == values_.end()) return items;
    std::string item;
    const std::string& value = it->second;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == ';') {
            item += ';';
            ++i;
        } else if (value[i] == ';') {
            if (!item.empty()) items.push_back(unescaped(item));
            item.clear();
        } else {
            item += value[i];
        }
    }
    if (!item.empty()) items.push_back(unescaped(item));
    return items;
}

std::vector<std::string> DesktopEntry::execArguments() const
{
    const auto exec = string("Exec");
    if (!exec) return {};
    auto words = execWords(*exec);
    for (auto& word : words) {
        std::string literal;
        for (std::size_t i = 0; i < word.size(); ++i) {
            literal += word[i];
            if (word[i] == '%' && i + 1 < word.size() && word[i + 1] == '%') ++i;
        }
        word = std::move(literal);
    }
    return words;
}

std::optional<std::string> DesktopEntry::program() const
{
    // "env VAR=x program" runs the program.
    for (const auto& word : execArguments()) {
        if (word == "env" || word.find('=') != std::string::npos) continue;
        auto name = std::filesystem::path(word).filename().string();
        if (name.empty()) return std::nullopt;
        return name;
    }
    return std::nullopt;
}

std::string messagesLocale()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        const std::string locale = value;
        if (locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0) return {};
        return locale;
    }
    return {};
}

std::vector<EntryFile> entryFiles(const std::filesystem::path& folder)
{
    // Each file with its path below the folder, which breaks a tie of IDs.
    std::vector<std::pair<EntryFile, std::string>> found;
    std::error_code error;
    std::filesystem::recursive_directory_iterator items(
        folder, std::filesystem::directory_options::skip_permission_denied, error);
    for (const std::filesystem::recursive_directory_iterator end; !error && items != end; items.increment(error)) {
        const auto& path = items->path();
        if (path.extension() != ".desktop") continue;
        std::error_code typeError;
        if (items->is_directory(typeError)) continue;
        std::string below = path.lexically_relative(folder).generic_string();
        std::string id = std::filesystem::path(below).replace_extension().generic_string();
        std::replace(id.begin(), id.end(), '/', '-');
        found.push_back({{std::move(id), path}, std::move(below)});
    }
    // Files of one ID ("a-b.desktop" and "a/b.desktop") come in one order
    // whatever order the folder lists them in: the one the ID names directly
    // first, as a lookup of the ID by its path finds it (the fewest folders
    // below this one), then by their paths.
    const auto depth = [](const std::string& below) { return std::count(below.begin(), below.end(), '/'); };
    std::sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
        if (a.first.id != b.first.id) return a.first.id < b.first.id;
        if (depth(a.second) != depth(b.second)) return depth(a.second) < depth(b.second);
        return a.second < b.second;
    });
    std::vector<EntryFile> files;
    files.reserve(found.size());
    for (auto& [file, below] : found) files.push_back(std::move(file));
    return files;
}

std::string escaped(const std::string& value)
{
    std::string out;
    for (const char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c; break;
        }
    }
    return out;
}

} // namespace platform::desktop
