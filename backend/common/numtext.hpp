#pragma once
// The three text forms in which typed numbers are accepted.
//
// integer text:  optional sign, one or more decimal digits; nothing else.
// unsigned text: one or more decimal digits, 0 to 4294967295.
// real text:     optional sign, digits with optional fraction and exponent
//                (1, -0.5, .5, 2e-3), the hexadecimal form with a binary
//                exponent (0x1.8p3), inf, infinity and nan in any letter case
//                with an optional sign, single underscores between digits;
//                no blanks; a value too large for a double is rejected.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "common/error.hpp"

namespace common {

// nullopt when the text is not an integer of `bits` (32 or 64) bits.
std::optional<int64_t> ParseIntText(std::string_view s, int bits = 64);
std::optional<uint32_t> ParseUintText(std::string_view s);
std::optional<double> ParseRealText(std::string_view s);

// The same, failing with `component: input "..." is not numeric`.
std::expected<int64_t, InputError> ParseIntInput(std::string_view component, std::string_view s,
                                                 int bits = 64);
std::expected<uint32_t, InputError> ParseUintInput(std::string_view component, std::string_view s);
std::expected<double, InputError> ParseRealInput(std::string_view component, std::string_view s);
// The real text form without nan and the infinities, for typed quantities: a
// non-finite one passes every bound check and then spoils every result.
std::expected<double, InputError> ParseFiniteRealInput(std::string_view component, std::string_view s);

}  // namespace common
