/*
 * Offers membership tests, integer and double list transforms, and size queries over lists of
 * lists. The one search template serves the typed wrappers here as well as the masking and
 * filtering functions. Searches for an extreme value return it paired with a flag, because the
 * value alone cannot tell an empty list from a real 0.
 */
#pragma once
// List helpers: channel indexes, counts and data lists. All return new lists
// and keep the order of their first argument.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace common {

template <class T, class S>
bool InSlice(const T& v, const S& slice) {
  return std::find(slice.begin(), slice.end(), v) != slice.end();
}
inline bool IntInSlice(int64_t v, const std::vector<int64_t>& s) { return InSlice(v, s); }
inline bool StringInSlice(const std::string& v, const std::vector<std::string>& s) { return InSlice(v, s); }
inline bool BoolInSlice(bool v, const std::vector<bool>& s) { return InSlice(v, s); }

std::vector<int64_t> MaskIntSlice(const std::vector<int64_t>& slice, const std::vector<int64_t>& mask);
std::vector<int64_t> FilterIntSlice(const std::vector<int64_t>& slice, const std::vector<int64_t>& filter);
std::vector<int64_t> AdjustIntsByAmount(const std::vector<int64_t>& ints, int64_t amount);
// Order and length both count: {1, 2} and {2, 1} differ.
bool CompareIntSlices(const std::vector<int64_t>& a, const std::vector<int64_t>& b);

// The extreme value and whether there was one.
struct FoundInt {
  int64_t value = 0;
  bool found = false;
};
struct FoundFloat {
  double value = 0;
  bool found = false;
};
FoundInt MaxIntInSlice(const std::vector<int64_t>& slice);
FoundFloat MinFloat64InSlice(const std::vector<double>& slice);
FoundFloat MaxFloat64InSlice(const std::vector<double>& slice);

inline int64_t MinInt(int64_t a, int64_t b) { return a < b ? a : b; }
inline int64_t MaxInt(int64_t a, int64_t b) { return a > b ? a : b; }

std::vector<int64_t> GenerateIntRange(int64_t start, int64_t end);
std::vector<double> GenerateFloat64Slice(int64_t length, double value);

// The inner size() must return exactly std::size_t, since std::max needs both arguments to have
// one type. Without any inner lists the result is 0.
template <class Slices>
std::size_t GreatestFloat64SliceLength(const Slices& slices) {
  std::size_t n = 0;
  for (const auto& s : slices) n = std::max(n, s.size());
  return n;
}
// Returns a copy. The strict comparison lets the first of equally long lists win: with sizes 2, 3,
// 3 the second is returned. If none has elements, the result is a default-constructed list.
template <class Slices>
auto LongestFloat64Slice(const Slices& slices) {
  typename Slices::value_type best{};
  for (const auto& s : slices)
    if (s.size() > best.size()) best = s;
  return best;
}
template <class Slices>
int64_t CountNonEmptySlices(const Slices& slices) {
  int64_t n = 0;
  for (const auto& s : slices)
    if (!s.empty()) ++n;
  return n;
}

std::vector<int64_t> FindTrueIndexes(const std::vector<bool>& arr);
// The optional is always engaged, even for 0, which keeps a real 0 distinct from an absent number.
inline std::optional<int64_t> IntPointer(int64_t num) { return num; }
std::vector<std::string> IntSliceToStringSlice(const std::vector<int64_t>& ints);

}  // namespace common
