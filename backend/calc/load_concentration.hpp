#pragma once
// Concentration files and their missing values.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "common/error.hpp"
#include "intr/intermediate.hpp"
#include "platform/io/source.hpp"
#include "platform/json/list.hpp"

namespace calc {

// The profile's own form, so that its lists are read without a copy.
using OptionalChannels = std::vector<json::List<std::optional<double>>>;
using Channels = std::vector<std::vector<double>>;

// A concentration file: the collection times and eight channel lists aligned
// with them (a missing value is empty); a channel without any value is an
// empty list.
struct ConcentrationFile {
  json::List<int64_t> Times;
  json::List<json::List<std::optional<double>>> Channels;
};

// Reads a concentration file: a header row, then one row per collection time
// (column 1 the time, columns 2 to 9 the channels). A row with fewer than nine
// fields, or whose time is not an integer, ends the data; it is an error when
// data rows follow it, and so is a file without a data row or without any
// value. The stream is read once, forward only; the caller opens and closes it.
common::Result<ConcentrationFile> ReadConcentrationCSV(io::Source& reader);

// Maps the typed method: "" and "remove_row" remove rows,
// "interpolate_using_slope" interpolates.
std::expected<intr::ConcMissingDataHandlingMethods, common::InputError>
lookupConcMissingDataHandlingMethod(const std::string& method);

struct ConcRows {
  std::vector<int64_t> times;
  Channels conc;
};

// Keeps only the rows where every non-empty channel has a value; empty
// channels block nothing. Fails (rather than read past a list) when a
// non-empty channel is not as long as the times, or holds no value at all.
common::Result<ConcRows> removeRowWithMissingDataInConc(const std::vector<int64_t>& concTimes,
                                                        const OptionalChannels& conc);

// Fills every missing value on the line through the two nearest
// measurements: interpolated inside a channel, extrapolated at its ends.
common::Result<Channels> interpolateUsingSlopeMissingDataInConc(const std::vector<int64_t>& concTimes,
                                                                const OptionalChannels& conc);

}  // namespace calc
