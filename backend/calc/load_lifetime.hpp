#pragma once
// Reads the instrument's lifetime export: eight channel lists of lifetimes,
// one value per time point.

#include <optional>
#include <string_view>

#include "common/error.hpp"
#include "platform/io/source.hpp"
#include "platform/json/list.hpp"

namespace calc {

using LifetimeChannels = json::List<json::List<double>>;

// Eight channel lists (channels the file does not supply are present and
// empty), at least one of them holding values. A file without a data row is
// an error, and so is a row that ends the data early when data rows follow
// it. The stream is read once, forward only; the caller opens and closes it.
common::Result<LifetimeChannels> ReadLifetimeCSV(io::Source& reader);

// A lifetime field as a finite number. NaN and infinities are refused: they
// could not be written back into a reply or a saved analysis.
std::optional<double> parseLifetimeValue(std::string_view text);

}  // namespace calc
