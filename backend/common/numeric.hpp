#pragma once
// Numeric helpers shared by computations, renders and tables.

#include <cstdint>
#include <string>
#include <vector>

namespace common {

// 10^n computed as the engine has always computed it (repeated squaring of
// the mantissa), so that rounding matches stored results bit for bit.
double Pow10(int64_t n);

// round(v * 10^precision) / 10^precision, halves away from zero.
double RoundFloat64(double v, int64_t precision);
double RoundToSigFig(double v, int64_t n);
double RoundToNumberOfDigits(double number, int64_t decimalPlaces);

// The text of a numeric table cell: plain decimal, or scientific notation for
// large values and those with more than four leading zeros.
std::string FormatFloat64ToReasonableDecimal(double v);

std::vector<double> AverageSelectedFloat64Slices(const std::vector<std::vector<double>>& slices,
                                                 const std::vector<int64_t>& indexes);
std::vector<std::vector<double>> MovingAverageSlices2D(const std::vector<std::vector<double>>& slices,
                                                       int64_t amount);
double AverageFloat64s(const std::vector<double>& nums);
std::vector<std::vector<double>> DistributeIntoGroups(const std::vector<double>& arr, int64_t numGroups);

}  // namespace common
