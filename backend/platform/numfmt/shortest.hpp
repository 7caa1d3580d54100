#pragma once
// Shortest decimal forms of doubles: the fewest significant digits that read
// back to the same value (the closest such digits on ties), laid out in the
// forms the engine writes.

#include <cstddef>
#include <string>

namespace numfmt {

// Room that every Write* function below may use at p.
constexpr std::size_t kShortestRoom = 48;

// JSON form of a finite value: plain decimal, or exponent form when the
// magnitude is below 1e-6 or at least 1e21 (1e-7, 1.5e+21). Returns the end.
char* WriteShortestJSON(char* p, double v);

// The shortest digits without exponent, zeros padded as needed
// (0.0000001, 1000000, 53165205877497300). NaN and infinities as NaN, +Inf, -Inf.
std::string ShortestFixed(double v);

// The shortest digits as d.ddde±XX, the exponent with at least two digits
// (1.23e+04, 5e-07, 0e+00).
std::string ShortestScientific(double v);

}  // namespace numfmt
