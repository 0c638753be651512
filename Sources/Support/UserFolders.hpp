#pragma once

// The user's folders as the XDG base directory rules place them. Each is
// computed here and nowhere else; a relative value of an XDG variable is
// ignored, as the rules require.

#include <filesystem>

namespace kelmar::UserFolders {

// The user's home folder: $HOME when it is set and not empty, otherwise the
// account's home from the password database; empty when neither is known.
std::filesystem::path home();

// The user's Application Support folder: home + "/Library/Application Support".
// Only the engine library's own store lives there.
std::filesystem::path applicationSupport();

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, otherwise home + "/.config".
std::filesystem::path configuration();

// The user's state folder (logs, crash reports): $XDG_STATE_HOME when it is
// an absolute path, otherwise home + "/.local/state".
std::filesystem::path state();

// The user's data folder (desktop entries, the Trash): $XDG_DATA_HOME when
// it is an absolute path, otherwise home + "/.local/share".
std::filesystem::path data();

// The user's cache folder (what can be made again, such as the list of
// installed plug-ins): $XDG_CACHE_HOME when it is an absolute path,
// otherwise home + "/.cache".
std::filesystem::path cache();

// The folder for the user's sockets and locks: $XDG_RUNTIME_DIR when it is
// an absolute path, otherwise empty (callers then use a private folder of
// their own under /tmp).
std::filesystem::path runtime();

// Makes `folder` (mode 0700; missing parents with the usual mode) unless it
// exists, and checks that it is a real folder of this user's own that no
// other user can enter. Throws FileIO::FileError saying which check failed:
// a folder someone else made could hand this user's sockets to them.
void preparePrivateFolder(const std::filesystem::path& folder);

} // namespace kelmar::UserFolders
