// GoogleTest before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "Platform/Desktop/ActiveWindow.hpp"

#include <X11/Xlib.h>
#include <X11/Xatom.h>

namespace ws = platform::desktop;

namespace {

struct PropertyCase {
    const char* name;
    ws::WindowProperty property;
    std::optional<unsigned long> expected;
};

TEST(ActiveWindow, IsOneWindowOtherwiseLeftAloneWithAReason)
{
    const PropertyCase cases[] = {
        {"a window", {XA_WINDOW, 32, {0x400001}}, 0x400001},
        {"absent", {None, 0, {}}, std::nullopt},
        {"no window", {XA_WINDOW, 32, {None}}, std::nullopt},
        {"a number", {XA_CARDINAL, 32, {0x400001}}, std::nullopt},
        {"eight-bit", {XA_WINDOW, 8, {1, 2, 3, 4}}, std::nullopt},
        {"empty", {XA_WINDOW, 32, {}}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_EQ(ws::activeWindow(c.property, problem), c.expected) << c.name;
        EXPECT_EQ(problem.empty(), c.expected.has_value()) << c.name << ": " << problem;
    }
}

TEST(WindowProcess, IsOnePositiveProcessIDOtherwiseLeftAloneWithAReason)
{
    const PropertyCase cases[] = {
        {"a process", {XA_CARDINAL, 32, {4242}}, 4242},
        {"absent", {None, 0, {}}, std::nullopt},
        {"zero", {XA_CARDINAL, 32, {0}}, std::nullopt},
        {"beyond a process id", {XA_CARDINAL, 32, {0x80000000ul}}, std::nullopt},
        {"a string", {XA_STRING, 8, {'4', '2'}}, std::nullopt},
        {"two numbers", {XA_CARDINAL, 32, {1, 2}}, std::nullopt},
        {"a window", {XA_WINDOW, 32, {4242}}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string problem;
        const auto pid = ws::windowProcess(c.property, problem);
        EXPECT_EQ(pid ? std::optional<unsigned long>(*pid) : std::nullopt, c.expected) << c.name;
        EXPECT_EQ(problem.empty(), c.expected.has_value()) << c.name << ": " << problem;
    }
}

} // namespace
