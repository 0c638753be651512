#pragma once

// The bundle the running program belongs to. A program installed as
// ".../Tolvan.app/Contents/MacOS/Tolvan" belongs to "Tolvan.app"; one run
// from anywhere else (a build folder) is a development copy whose bundle is
// the program's own folder, whose path does not end ".app" and which has no
// information dictionary unless one lies beside it.

#include "Platform/Bundles/Bundle.hpp"

#include <filesystem>

namespace platform::bundles {

// The bundle folder for a program at `executable` (rule above).
std::filesystem::path bundlePathForExecutable(const std::filesystem::path& executable);

// The running program's bundle folder, from /proc/self/exe; open it with
// Bundle::open to read its information dictionary.
std::filesystem::path mainBundlePath();

// "Contents/Resources" of a bundle folder.
std::filesystem::path resourcePath(const std::filesystem::path& bundlePath);

// Whether a bundle folder's name ends ".app".
bool isAppBundlePath(const std::filesystem::path& bundlePath);

} // namespace platform::bundles
