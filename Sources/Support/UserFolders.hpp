#pragma once

#include <filesystem>

namespace kelmar::UserFolders {

// The user's home folder: $HOME when it is set and not empty, otherwise the
// account's home from the password database; empty when neither is known.
std::filesystem::path home();

// The user's Application Support folder: home + "/Library/Application Support".
std::filesystem::path applicationSupport();

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, otherwise home + "/.config".
std::filesystem::path configuration();

} // namespace kelmar::UserFolders
