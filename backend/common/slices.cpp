/*
 * Implements the list operations over integers, doubles and flags that need no template. Masking
 * and filtering are mirror images built on the linear InSlice search, so their cost grows with the
 * product of both lengths. The searches for an extreme value answer an empty list with found =
 * false, so callers must check that flag before using the value.
 */
#include "common/slices.hpp"

namespace common {

// Keeps the values absent from mask, repeats included: {1, 2, 2, 3} with mask {2} gives {1, 3},
// where FilterIntSlice gives {2, 2}.
std::vector<int64_t> MaskIntSlice(const std::vector<int64_t>& slice, const std::vector<int64_t>& mask) {
  std::vector<int64_t> out;
  for (int64_t v : slice)
    if (!InSlice(v, mask)) out.push_back(v);
  return out;
}

std::vector<int64_t> FilterIntSlice(const std::vector<int64_t>& slice, const std::vector<int64_t>& filter) {
  std::vector<int64_t> out;
  for (int64_t v : slice)
    if (InSlice(v, filter)) out.push_back(v);
  return out;
}

std::vector<int64_t> AdjustIntsByAmount(const std::vector<int64_t>& ints, int64_t amount) {
  std::vector<int64_t> out(ints);
  for (auto& v : out) v += amount;
  return out;
}

bool CompareIntSlices(const std::vector<int64_t>& a, const std::vector<int64_t>& b) { return a == b; }

FoundInt MaxIntInSlice(const std::vector<int64_t>& slice) {
  if (slice.empty()) return {};
  return {*std::max_element(slice.begin(), slice.end()), true};
}

FoundFloat MinFloat64InSlice(const std::vector<double>& slice) {
  if (slice.empty()) return {};
  // Seeded from the first element, not 0, so {3, 5} gives 3.
  double m = slice[0];
  for (double v : slice)
    if (v < m) m = v;
  return {m, true};
}

FoundFloat MaxFloat64InSlice(const std::vector<double>& slice) {
  if (slice.empty()) return {};
  double m = slice[0];
  for (double v : slice)
    if (v > m) m = v;
  return {m, true};
}

std::vector<int64_t> GenerateIntRange(int64_t start, int64_t end) {
  std::vector<int64_t> out;
  // Without the check, a negative difference would turn into a huge unsigned size.
  if (end > start) out.reserve(static_cast<std::size_t>(end - start));
  for (int64_t i = start; i < end; ++i) out.push_back(i);
  return out;
}

std::vector<double> GenerateFloat64Slice(int64_t length, double value) {
  // Clamped before the cast: a length of -1 gives an empty list.
  return std::vector<double>(static_cast<std::size_t>(std::max<int64_t>(length, 0)), value);
}

std::vector<int64_t> FindTrueIndexes(const std::vector<bool>& arr) {
  std::vector<int64_t> out;
  for (std::size_t i = 0; i < arr.size(); ++i)
    if (arr[i]) out.push_back(static_cast<int64_t>(i));
  return out;
}

std::vector<std::string> IntSliceToStringSlice(const std::vector<int64_t>& ints) {
  std::vector<std::string> out;
  out.reserve(ints.size());
  for (int64_t v : ints) out.push_back(std::to_string(v));
  return out;
}

}  // namespace common
