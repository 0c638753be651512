#pragma once

// The "[Desktop Entry]" group of a desktop entry file (an installed
// application's menu entry, an autostart entry), read as the Desktop Entry
// rules write it: values with their escapes, lists split at ';', the Exec
// line's quoted words.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::desktop {

class DesktopEntry {
public:
    // Nothing when the file is not a regular file (a pipe or a device in its
    // place is not waited for), is larger than a mebibyte, or has no
    // "[Desktop Entry]" group.
    static std::optional<DesktopEntry> read(const std::filesystem::path& path);
    static std::optional<DesktopEntry> parse(const std::string& text);

    // A string value with its escapes (\s, \n, \t, \r, \\) resolved; nothing
    // when the key is absent. Localised keys ("Name[de]") are read only by
    // `localeString`; the first of a repeated key counts.
    std::optional<std::string> string(const std::string& key) const;
    // The value of `key` for the message locale `locale` (as in LC_MESSAGES:
    // "lang_COUNTRY.ENCODING@MODIFIER", each part but lang optional), by the
    // Desktop Entry rules: "key[lang_COUNTRY@MODIFIER]", "key[lang_COUNTRY]",
    // "key[lang@MODIFIER]", "key[lang]" (those the locale has parts for, in
    // that order), else the untranslated `key`.
    std::optional<std::string> localeString(const std::string& key, const std::string& locale) const;
    // A boolean value: true only for "true".
    bool boolean(const std::string& key) const;
    // A list value ("a;b;"), split at each unescaped ';'.
    std::vector<std::string> list(const std::string& key) const;
    // The words of the Exec line: quotes resolved, "%%" read as "%", field
    // codes ("%U") left as they are.
    std::vector<std::string> execArguments() const;
    // The file name of the program the Exec line runs, past "env" and its
    // VAR=value assignments; nothing when there is none.
    std::optional<std::string> program() const;

private:
    std::map<std::string, std::string> values_; // as written
};

// The message locale of this process as the desktop's menus read it: the
// first set of LC_ALL, LC_MESSAGES and LANG; empty for "C" and "POSIX".
std::string messagesLocale();

// An entry file of an "applications" folder and its desktop-file ID: its
// path below the folder with each '/' turned into '-' ("wine/Programs/
// Game.desktop" is "wine-Programs-Game.desktop"), here without ".desktop".
struct EntryFile {
    std::string id;
    std::filesystem::path path;
};
// Every "*.desktop" file of `folder` and of the folders below it, ordered by
// ID (so the answer does not depend on the order the folders list their
// files in); files of one ID ("a-b.desktop" and "a/b.desktop") by the
// fewest folders below `folder`, then by path, so the first of them is the
// one that stands for the ID, whatever the file system. Unreadable folders
// are passed over and folder links are not followed.
std::vector<EntryFile> entryFiles(const std::filesystem::path& folder);

// A string value as an entry holds it: the escapes `string` resolves.
// Control characters other than tab and line breaks cannot be held: the
// caller refuses them.
std::string escaped(const std::string& value);

} // namespace platform::desktop
