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
// empty), or nullopt when the header row is followed by no usable data row.
// The stream is read once, forward only; the caller opens and closes it.
common::Result<std::optional<LifetimeChannels>> ReadLifetimeCSV(io::Source& reader);

// A lifetime field as a finite number. NaN and infinities are refused: they
// could not be written back into a reply or a saved analysis.
std::optional<double> parseLifetimeValue(std::string_view text);

}  // namespace calc
