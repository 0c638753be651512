#pragma once

// File operations the application's self-install needs: a copy of a whole
// bundle that keeps links and modes, the user's Trash (the freedesktop
// Trash), a move that also works across file systems, and the ownership
// test of a program that runs at every login.

#include "Support/Error.hpp"

#include <filesystem>
#include <string>

namespace platform::files {

class FileOperationError : public kelmar::Error {
public:
    using Error::Error;
};

// Copies a folder tree: folders and files with their permission bits,
// symbolic links as links. The destination must not exist. Throws
// FileOperationError; a partial copy is removed.
void copyTree(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames, or copies and then removes the original when the two lie on
// different file systems. The destination must not exist.
void moveItem(const std::filesystem::path& from, const std::filesystem::path& to);

// The user's Trash: $XDG_DATA_HOME/Trash (~/.local/share/Trash).
std::filesystem::path trashFolder();

// Makes a new, empty folder named `name` in the Trash's "files" with its
// ".trashinfo" record (original path, deletion date), and answers it.
// Throws FileOperationError, also when that name is already taken.
std::filesystem::path makeTrashFolder(const std::string& name, const std::filesystem::path& originalPath);

// True when the item and every folder above it up to and including `top`
// are owned by this user (or root) and writable by nobody else: what a
// program needs before it is registered to run at every login.
bool isProtectedFromOtherUsers(const std::filesystem::path& item, const std::filesystem::path& top);

} // namespace platform::files
