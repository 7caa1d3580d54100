#pragma once
// Reading back the number texts that cells and labels show.

#include <string>
#include <string_view>

namespace testing_support {

// The significant digits of a decimal text ("-1.20e+04" -> "12",
// "0.000123" -> "123", "0" -> ""): the mantissa's digits without leading and
// trailing zeros.
inline std::string significantDigits(std::string_view text) {
  if (auto e = text.find_first_of("eE"); e != std::string_view::npos) text = text.substr(0, e);
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits.push_back(c);
  const auto first = digits.find_first_not_of('0');
  if (first == std::string::npos) return "";
  digits.erase(0, first);
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

// The number of digits after the decimal point of a plain text.
inline std::size_t decimals(std::string_view text) {
  const auto dot = text.find('.');
  return dot == std::string_view::npos ? 0 : text.size() - dot - 1;
}

}  // namespace testing_support
