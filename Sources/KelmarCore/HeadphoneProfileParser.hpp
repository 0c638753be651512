#pragma once

// Reads a headphone correction in the AutoEq parametric text form:
//
//   Preamp: -6.2 dB
//   Filter 1: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.70
//   Filter 2: ON PK Fc 210 Hz Gain -3.1 dB Q 1.41
//
// Switched-off filters, comments ("#") and unknown lines are skipped. Any
// text is safe to hand in: the parser reports the first filter line it cannot
// read, or that the text holds no filter, and never fails otherwise.

#include "Support/Error.hpp"
#include "KelmarCore/HeadphoneProfile.hpp"

#include <string>
#include <string_view>

namespace kelmar {

struct HeadphoneProfileParser {
    class ParseError : public Error {
    public:
        enum class Kind { badLine, empty, tooManyFilters };

        // "cannot parse line: " + the trimmed line.
        static ParseError badLine(std::string line);
        // "no filters found in profile".
        static ParseError empty();
        // "the profile has more than 40 filters (the most a profile may have)".
        static ParseError tooManyFilters();

        Kind kind() const noexcept { return kind_; }
        // The offending line for `badLine`, else empty.
        const std::string& line() const noexcept { return line_; }

    private:
        ParseError(Kind kind, std::string line, const std::string& text);
        Kind kind_;
        std::string line_;
    };

    // A new profile with a fresh upper-case UUID, the given name, the last
    // preamp line's value (0 dB when none) and the switched-on filters in line
    // order; more than HeadphoneProfile::maximumFilters are refused. Throws
    // ParseError.
    static HeadphoneProfile parse(std::string_view text, const std::string& name);
};

} // namespace kelmar
