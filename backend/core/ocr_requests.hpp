/*
 * Defines the JSON shapes exchanged by the OCR handlers. A request's Ref members are non-const
 * because decoding writes through them, and a reply's are const because encoding only reads. The
 * handlers fill these structs by position with brace lists, so the order of members has to match
 * those lists, while the JSON keys come from the QDP_F entries.
 */
#pragma once
// Request and reply records of the OCR requests (indexes 5 to 11). The
// references point into the stored profile: set requests decode straight
// into it, get requests encode from it without copying.

#include <array>
#include <cstdint>
#include <string>

#include "platform/json/fields.hpp"
#include "prof/profile.hpp"

namespace core {

using LifetimeLists = json::List<json::List<double>>;

struct SetOCRUIConfigsRequest {
  // Has to point at the stored switches before the payload is decoded, since the request has no
  // storage of its own for them.
  json::Ref<prof::OCRUIConfigs> UIConfigs;
};
QDP_JSON_FIELDS(SetOCRUIConfigsRequest, QDP_F("ui_configs", UIConfigs))

struct GetOCRUIConfigsReply {
  json::Ref<const prof::OCRUIConfigs> UIConfigs;
};
QDP_JSON_FIELDS(GetOCRUIConfigsReply, QDP_F("ui_configs", UIConfigs))

struct LoadLifetimeRequest {
  std::string Path;
};
QDP_JSON_FIELDS(LoadLifetimeRequest, QDP_F("path", Path))

struct LoadLifetimeReply {
  // Set when the file cannot be opened, with the prefix "open file: ", or when the CSV reader
  // rejects it; Channels is then left null.
  std::string Err;
  json::Ref<const LifetimeLists> Channels;  // null unless loaded (or cleared)
};
QDP_JSON_FIELDS(LoadLifetimeReply, QDP_F("err", Err), QDP_F("channels", Channels))

struct GetLifetimeReply {
  // Despite the name, the handler puts only the stored file name here, so a file loaded as
  // data/run.csv comes back as run.csv.
  std::string Path;
  json::Ref<const LifetimeLists> Channels;
};
QDP_JSON_FIELDS(GetLifetimeReply, QDP_F("path", Path), QDP_F("channels", Channels))

struct SetLifetimeInfoRequest {
  // Each member is bound to the OCR field of the same name; swapping two of them means swapping
  // the initializers in handleSetLifetimeInfoRequest as well.
  json::Ref<json::List<bool>> LifetimeVisibilities;
  json::Ref<std::array<int64_t, 2>> KCN;
  json::Ref<json::List<prof::Window>> InflowWindows;
  json::Ref<bool> AssumeConstantInflow;
  json::Ref<std::string> O2ComputationMethod;
  json::Ref<prof::SternVollmerParameters> SternVollmerParameters;
};
QDP_JSON_FIELDS(SetLifetimeInfoRequest, QDP_F("lifetime_visibilities", LifetimeVisibilities), QDP_F("kcn", KCN),
                QDP_F("inflow_windows", InflowWindows), QDP_F("assume_constant_inflow", AssumeConstantInflow),
                QDP_F("o2_computation_method", O2ComputationMethod),
                QDP_F("stern_vollmer_parameters", SternVollmerParameters))

struct GetLifetimeInfoReply {
  // The handler makes sure this list has eight entries before it binds the Ref.
  json::Ref<const json::List<bool>> LifetimeVisibilities;
  json::Ref<const std::array<int64_t, 2>> KCN;
  json::Ref<const json::List<prof::Window>> InflowWindows;
  // Copied by value, unlike its neighbours, so the initializer passes the flag itself and not its
  // address.
  bool AssumeConstantInflow = false;
  json::Ref<const std::string> O2ComputationMethod;
  json::Ref<const prof::SternVollmerParameters> SternVollmerParameters;
};
QDP_JSON_FIELDS(GetLifetimeInfoReply, QDP_F("lifetime_visibilities", LifetimeVisibilities), QDP_F("kcn", KCN),
                QDP_F("inflow_windows", InflowWindows), QDP_F("assume_constant_inflow", AssumeConstantInflow),
                QDP_F("o2_computation_method", O2ComputationMethod),
                QDP_F("stern_vollmer_parameters", SternVollmerParameters))

struct ComputeOCRAnalysisReply {
  std::string Err;
};
QDP_JSON_FIELDS(ComputeOCRAnalysisReply, QDP_F("err", Err))

}  // namespace core
