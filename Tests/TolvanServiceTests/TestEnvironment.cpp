// Every test of this program runs with its own HOME (so the service log and
// any other file under the home folder lands in a temporary folder) and with
// SIGPIPE ignored, as the program itself runs.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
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
            ::setenv("HOME", home_.c_str(), 1);
        }
    }
    void TearDown() override
    {
        std::error_code ignored;
        if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
    }

private:
    std::string home_;
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new ServiceTestEnvironment);

} // namespace
