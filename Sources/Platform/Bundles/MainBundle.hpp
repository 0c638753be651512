#pragma once

// The bundle the running program belongs to. A program installed as
// ".../Tolvan.app/Contents/MacOS/Tolvan" belongs to "Tolvan.app". A program
// installed by the system's package manager ("<prefix>/bin/Tolvan", helpers
// in "<prefix>/libexec/tolvan") belongs to its package's data folder
// "<prefix>/share/tolvan", which holds the information dictionary and the
// resources directly. One run from anywhere else (a build folder) is a
// development copy whose bundle is the program's own folder, whose path does
// not end ".app" and which has no information dictionary unless one lies
// beside it.

#include "Platform/Bundles/Bundle.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace platform::bundles {

// The bundle folder for a program at `executable` (rule above).
std::filesystem::path bundlePathForExecutable(const std::filesystem::path& executable);

// The running program's bundle folder, from /proc/self/exe; open it with
// Bundle::open to read its information dictionary.
std::filesystem::path mainBundlePath();

// "Contents/Resources" of a bundle folder; the data folder itself for an
// installed package.
std::filesystem::path resourcePath(const std::filesystem::path& bundlePath);

// Whether a bundle folder is an installed package's data folder
// ("<prefix>/share/tolvan" holding "Info.json").
bool isInstalledPackagePath(const std::filesystem::path& bundlePath);
// Whether the running program is an installed package's (the system's
// package manager installed and updates it).
bool runsFromInstalledPackage();

// Whether the copy at a bundle folder was installed (an ".app" bundle or a
// package), as opposed to a development copy run from a build folder.
bool isPackagedCopy(const std::filesystem::path& bundlePath);

// "<prefix>" of an installed package's data folder "<prefix>/share/tolvan";
// the folder itself for any other bundle.
std::filesystem::path installationRoot(const std::filesystem::path& bundlePath);

// Where a bundle keeps its main program `name`: "Contents/MacOS/<name>" of
// an ".app" bundle, "<prefix>/bin/<name>" of an installed package.
std::filesystem::path programPath(const std::filesystem::path& bundlePath, const std::string& name);

// Where a bundle keeps a helper program `name`: "Contents/Resources/<name>"
// of an ".app" bundle, "<prefix>/libexec/tolvan/<name>" of an installed package.
std::filesystem::path bundledHelperPath(const std::filesystem::path& bundlePath, const std::string& name);

// The installed package's data folder for a program at `executable` in
// "<prefix>/bin" or "<prefix>/libexec/tolvan", when that folder holds the
// package's information dictionary.
std::optional<std::filesystem::path> installedPackagePathForExecutable(const std::filesystem::path& executable);

// Where a helper program of ours (the service, the supervisor and its front
// end) lies for a program at `executable`: beside it, else in the package's
// "<prefix>/libexec/tolvan" when it is there; empty when neither has it.
std::filesystem::path helperProgramPath(const std::filesystem::path& executable, const std::string& name);
// The same for the running program.
std::filesystem::path helperProgramPath(const std::string& name);

// Whether a bundle folder's name ends ".app".
bool isAppBundlePath(const std::filesystem::path& bundlePath);

} // namespace platform::bundles
