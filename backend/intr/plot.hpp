#pragma once
// Validated plot settings. The plot issue fills these records in; until then
// a plot holder only reserves its place in the intermediate record.

namespace intr {

struct Plot {};

struct CombinedPlot {
  Plot Top;
  Plot Bottom;
};

}  // namespace intr
