#include "Platform/X11Display/KeySymbols.hpp"

#include <X11/keysym.h>

#include <array>
#include <cstddef>
#include <utility>

namespace platform::x11 {

namespace {

using keys::Key;

// In the order of Key, one for each.
constexpr std::array<std::pair<Key, unsigned long>, 51> table{{
    {Key::a, XK_a}, {Key::b, XK_b}, {Key::c, XK_c}, {Key::d, XK_d}, {Key::e, XK_e}, {Key::f, XK_f},
    {Key::g, XK_g}, {Key::h, XK_h}, {Key::i, XK_i}, {Key::j, XK_j}, {Key::k, XK_k}, {Key::l, XK_l},
    {Key::m, XK_m}, {Key::n, XK_n}, {Key::o, XK_o}, {Key::p, XK_p}, {Key::q, XK_q}, {Key::r, XK_r},
    {Key::s, XK_s}, {Key::t, XK_t}, {Key::u, XK_u}, {Key::v, XK_v}, {Key::w, XK_w}, {Key::x, XK_x},
    {Key::y, XK_y}, {Key::z, XK_z},
    {Key::digit0, XK_0}, {Key::digit1, XK_1}, {Key::digit2, XK_2}, {Key::digit3, XK_3}, {Key::digit4, XK_4},
    {Key::digit5, XK_5}, {Key::digit6, XK_6}, {Key::digit7, XK_7}, {Key::digit8, XK_8}, {Key::digit9, XK_9},
    {Key::minus, XK_minus}, {Key::equal, XK_equal}, {Key::bracketLeft, XK_bracketleft},
    {Key::bracketRight, XK_bracketright}, {Key::backslash, XK_backslash}, {Key::semicolon, XK_semicolon},
    {Key::apostrophe, XK_apostrophe}, {Key::grave, XK_grave}, {Key::comma, XK_comma}, {Key::period, XK_period},
    {Key::slash, XK_slash},
    {Key::returnKey, XK_Return}, {Key::tab, XK_Tab}, {Key::space, XK_space}, {Key::escape, XK_Escape},
}};

constexpr bool inKeyOrder()
{
    for (std::size_t i = 0; i < table.size(); ++i)
        if (static_cast<std::size_t>(table[i].first) != i) return false;
    return table.back().first == Key::escape;
}
static_assert(inKeyOrder(), "one symbol for each key, in the order of Key");

} // namespace

unsigned long keysymFor(keys::Key key) { return table[static_cast<std::size_t>(key)].second; }

std::optional<keys::Key> keyForKeysym(unsigned long keysym)
{
    for (const auto& [key, symbol] : table)
        if (symbol == keysym) return key;
    return std::nullopt;
}

} // namespace platform::x11
