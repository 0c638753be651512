#include "Platform/X11Display/VirtualKeys.hpp"

#include <X11/keysym.h>

#include <array>
#include <utility>

namespace platform::x11 {

namespace {

constexpr std::array<std::pair<std::uint16_t, unsigned long>, 51> table{{
    {0, XK_a},          {1, XK_s},           {2, XK_d},          {3, XK_f},         {4, XK_h},
    {5, XK_g},          {6, XK_z},           {7, XK_x},          {8, XK_c},         {9, XK_v},
    {11, XK_b},         {12, XK_q},          {13, XK_w},         {14, XK_e},        {15, XK_r},
    {16, XK_y},         {17, XK_t},          {18, XK_1},         {19, XK_2},        {20, XK_3},
    {21, XK_4},         {22, XK_6},          {23, XK_5},         {24, XK_equal},    {25, XK_9},
    {26, XK_7},         {27, XK_minus},      {28, XK_8},         {29, XK_0},        {30, XK_bracketright},
    {31, XK_o},         {32, XK_u},          {33, XK_bracketleft}, {34, XK_i},      {35, XK_p},
    {36, XK_Return},    {37, XK_l},          {38, XK_j},         {39, XK_apostrophe}, {40, XK_k},
    {41, XK_semicolon}, {42, XK_backslash},  {43, XK_comma},     {44, XK_slash},    {45, XK_n},
    {46, XK_m},         {47, XK_period},     {48, XK_Tab},       {49, XK_space},    {50, XK_grave},
    {53, XK_Escape},
}};

} // namespace

std::optional<unsigned long> keysymForVirtualKey(std::uint16_t keyCode)
{
    for (const auto& [code, keysym] : table)
        if (code == keyCode) return keysym;
    return std::nullopt;
}

std::optional<std::uint16_t> virtualKeyForKeysym(unsigned long keysym)
{
    for (const auto& [code, sym] : table)
        if (sym == keysym) return code;
    return std::nullopt;
}

} // namespace platform::x11
