#pragma once
// Request and reply records of the plot requests (indexes 12 and 18 to 23):
// typed settings of every plot by id, renders, and the names of the channels
// that may be left out of a group average.

#include <cstdint>
#include <optional>
#include <string>

#include "intr/plot_render.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/list.hpp"
#include "prof/profile.hpp"

namespace core {

struct GetReplicateGroupsChannelSelectionNamesRequest {
  int64_t ID = 0;
};
QDP_JSON_FIELDS(GetReplicateGroupsChannelSelectionNamesRequest, QDP_F("id", ID))

struct GetReplicateGroupsChannelSelectionNamesReply {
  json::List<intr::ReplicateGroupChannelSelections> Names;
};
QDP_JSON_FIELDS(GetReplicateGroupsChannelSelectionNamesReply, QDP_F("names", Names))

struct SetPlotRequest {
  int64_t ID = 0;
  prof::Plot Plot;
};
QDP_JSON_FIELDS(SetPlotRequest, QDP_F("id", ID), QDP_F("plot", Plot))

struct GetPlotRequest {
  int64_t ID = 0;
};
QDP_JSON_FIELDS(GetPlotRequest, QDP_F("id", ID))

struct GetPlotReply {
  json::Ref<const prof::Plot> Plot;
};
QDP_JSON_FIELDS(GetPlotReply, QDP_F("plot", Plot))

struct ComputePlotRequest {
  int64_t ID = 0;
};
QDP_JSON_FIELDS(ComputePlotRequest, QDP_F("id", ID))

struct ComputePlotReply {
  std::string Err;
  std::optional<intr::PlotRender> Render;
};
QDP_JSON_FIELDS(ComputePlotReply, QDP_F("err", Err), QDP_F("render", Render))

struct SetCombinedPlotRequest {
  int64_t ID = 0;
  prof::CombinedPlot Plot;
};
QDP_JSON_FIELDS(SetCombinedPlotRequest, QDP_F("id", ID), QDP_F("plot", Plot))

struct GetCombinedPlotRequest {
  int64_t ID = 0;
};
QDP_JSON_FIELDS(GetCombinedPlotRequest, QDP_F("id", ID))

struct GetCombinedPlotReply {
  json::Ref<const prof::CombinedPlot> Plot;
};
QDP_JSON_FIELDS(GetCombinedPlotReply, QDP_F("plot", Plot))

struct ComputeCombinedPlotRequest {
  int64_t ID = 0;
};
QDP_JSON_FIELDS(ComputeCombinedPlotRequest, QDP_F("id", ID))

struct ComputeCombinedPlotReply {
  std::string Err;
  std::optional<intr::CombinedPlotRender> Render;
};
QDP_JSON_FIELDS(ComputeCombinedPlotReply, QDP_F("err", Err), QDP_F("render", Render))

// The stored typed settings of a single plot (ids 1 to 15, 20 to 27) or a
// combined plot (16 to 19, 28 to 31); null for any other id.
prof::Plot* profPlotByID(prof::Profile& p, int64_t id);
prof::CombinedPlot* profCombinedPlotByID(prof::Profile& p, int64_t id);

}  // namespace core
