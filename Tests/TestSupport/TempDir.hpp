#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

// Writes `text` to `path` (a new file or over an old one), making the
// folders it needs.
inline void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder for one test, removed afterwards.
class TempDir {
public:
    TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
    explicit TempDir(const std::filesystem::path& root)
    {
        std::string pattern = (root / "tolvan-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }

    // A folder in memory where there is one: tests of many saves in a row
    // check exclusion and atomicity, not the disk, and its flushes cost
    // nothing there.
    static std::filesystem::path memoryRoot()
    {
        std::error_code ec;
        if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
        return std::filesystem::temp_directory_path();
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The variables that place a program's folders under `home`: HOME and the
// XDG configuration, state, cache and runtime folders inside it, so a test
// never shares the user's folders or another test's.
inline std::vector<std::string> homeVariables(const std::filesystem::path& home)
{
    return {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
            "XDG_STATE_HOME=" + (home / ".local" / "state").string(), "XDG_CACHE_HOME=" + (home / ".cache").string(),
            "XDG_RUNTIME_DIR=" + (home / "run").string()};
}

// Tolvan's folders for a program run with `homeVariables(home)`.
struct TolvanHomeFolders {
    explicit TolvanHomeFolders(const std::filesystem::path& home)
        : configuration(home / ".config" / "tolvan"), state(home / ".local" / "state" / "tolvan"),
          runtime(home / "run" / "tolvan")
    {
    }
    std::filesystem::path configuration;
    std::filesystem::path state;
    std::filesystem::path runtime;
};

// True for a variable of `homeVariables`, which a child's environment takes
// from the test rather than from the test's own environment.
inline bool isHomeVariable(const std::string& variable)
{
    for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_STATE_HOME=", "XDG_CACHE_HOME=", "XDG_RUNTIME_DIR="})
        if (variable.rfind(name, 0) == 0) return true;
    return false;
}

// True for a variable a child of ours takes from the test, never from the
// test's own environment: the home variables, Tolvan's own, and those naming
// a PipeWire graph. A test program whose PipeWire tests export their private
// graph to it must not put the services of its other tests on that graph,
// where they would change the devices the PipeWire tests listen to.
inline bool isChosenByTheTest(const std::string& variable)
{
    return isHomeVariable(variable) || variable.rfind("TOLVAN_", 0) == 0 || variable.rfind("PIPEWIRE_RUNTIME_DIR=", 0) == 0
        || variable.rfind("PIPEWIRE_REMOTE=", 0) == 0;
}

// Sets environment variables ("NAME=value") for the lifetime of the value,
// then puts back what was there.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::vector<std::string>& variables)
    {
        for (const auto& variable : variables) {
            const auto equals = variable.find('=');
            const std::string name = variable.substr(0, equals);
            const char* old = std::getenv(name.c_str());
            previous_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name.c_str(), variable.c_str() + equals + 1, 1);
        }
    }
    ~ScopedEnvironment()
    {
        for (auto it = previous_.rbegin(); it != previous_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> previous_;
};

// Points HOME and the XDG folders (see homeVariables) at a folder for the
// lifetime of the value.
class ScopedHome : public ScopedEnvironment {
public:
    explicit ScopedHome(const std::filesystem::path& home) : ScopedEnvironment(homeVariables(home)) {}
};
