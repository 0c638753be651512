// Every test of this program runs with its own HOME and XDG folders (so the
// service log and any other file of the user's lands in a temporary folder)
// and with SIGPIPE ignored, as the program itself runs.

#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

class ServiceTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::signal(SIGPIPE, SIG_IGN);
        std::string pattern = (std::filesystem::temp_directory_path() / "tolvan-service-home-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            home_ = pattern;
            scoped_ = std::make_unique<ScopedHome>(home_);
        }
    }
    void TearDown() override
    {
        scoped_.reset();
        std::error_code ignored;
        if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
    }

private:
    std::string home_;
    std::unique_ptr<ScopedHome> scoped_;
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new ServiceTestEnvironment);

} // namespace
