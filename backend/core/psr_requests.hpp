/*
 * Defines the JSON shapes of the PSR messages. Lists are passed by json::Ref to avoid copying, so
 * their targets have to live until the message is encoded or decoded. Concentration cells are
 * optional values, which lets a channel keep its place in the list where a reading is absent.
 */
#pragma once
// Request and reply records of the PSR requests (indexes 13 to 17).

#include <array>
#include <optional>
#include <string>

#include "platform/json/fields.hpp"
#include "prof/profile.hpp"

namespace core {

using ConcChannels = json::List<json::List<std::optional<double>>>;

struct LoadConcentrationRequest {
  std::string Path;
};
QDP_JSON_FIELDS(LoadConcentrationRequest, QDP_F("path", Path))

struct LoadConcentrationReply {
  std::string Err;
  // Both Refs stay null when the load fails, and point at empty lists when an empty path cleared
  // the data.
  json::Ref<const json::List<int64_t>> Times;
  json::Ref<const ConcChannels> Channels;
};
QDP_JSON_FIELDS(LoadConcentrationReply, QDP_F("err", Err), QDP_F("times", Times), QDP_F("channels", Channels))

struct GetConcentrationReply {
  // Holds the stored file name, which is the last element of the path that was loaded.
  std::string Path;
  json::Ref<const json::List<int64_t>> Times;
  json::Ref<const ConcChannels> Channels;
};
QDP_JSON_FIELDS(GetConcentrationReply, QDP_F("path", Path), QDP_F("times", Times), QDP_F("channels", Channels))

struct SetConcentrationInfoRequest {
  json::Ref<std::array<prof::Window, 2>> SteadyStateWindows;
  // A Ref here so that decoding writes the stored string; the reply below carries a copy instead.
  json::Ref<std::string> MissingDataHandlingMethod;
};
QDP_JSON_FIELDS(SetConcentrationInfoRequest, QDP_F("steady_state_windows", SteadyStateWindows),
                QDP_F("missing_data_handling_method", MissingDataHandlingMethod))

struct GetConcentrationInfoReply {
  json::Ref<const std::array<prof::Window, 2>> SteadyStateWindows;
  std::string MissingDataHandlingMethod;
};
QDP_JSON_FIELDS(GetConcentrationInfoReply, QDP_F("steady_state_windows", SteadyStateWindows),
                QDP_F("missing_data_handling_method", MissingDataHandlingMethod))

struct ComputePSRAnalysisReply {
  std::string Err;
};
QDP_JSON_FIELDS(ComputePSRAnalysisReply, QDP_F("err", Err))

}  // namespace core
