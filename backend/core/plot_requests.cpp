/*
 * Stores, returns and computes plots addressed by numeric id. Single plots use ids 1 to 15 and 20
 * to 27, combined plots 16 to 19 and 28 to 31, and each kind has its own settings type, render
 * type and handlers. The lookup functions map an id to its settings in the profile, and the
 * compute switches map the same id to a calc function that works on the profile and ir. These
 * tables have to stay in step: a new id needs a case in the lookup, in the compute switch and, for
 * an average plot with selectable channels, in a selection list.
 */
#include "core/plot_requests.hpp"

#include <fmt/format.h>

#include "calc/compute_combined_plot.hpp"
#include "calc/compute_groups_channel_selection_names.hpp"
#include "calc/compute_meta_plot.hpp"
#include "calc/compute_ocr_plot.hpp"
#include "calc/compute_psr_plot.hpp"
#include "core/engine.hpp"
#include "core/request_decode.hpp"

namespace core {

using common::Error;

namespace {

// Returns a bare unexpected, not a Result, so the same helper converts to the Result type of every
// caller here, whether it carries a render, a combined render or nothing.
std::unexpected<Error> noPlotID(int64_t id) { return std::unexpected(Error(fmt::format("no plot id ({}) matched", id))); }

// Runs the computation behind a single plot id. Ids below 20 work on the Exp halves of the profile
// and ir, the others on the Meta halves. The cases are not in numeric order, which has no effect
// on the choice. A combined id such as 16 ends in the default case, because its render has another
// type.
common::Result<intr::PlotRender> computePlotByID(prof::Profile& p, intr::Intermediate& ir, int64_t id) {
  switch (id) {
    case 1: return calc::ComputeLifetimePlot(p.Exp, ir.Exp);
    case 2: return calc::ComputeDeltaLifetimePlot(p.Exp, ir.Exp);
    case 3: return calc::ComputeO2Plot(p.Exp, ir.Exp);
    case 5: return calc::ComputeOCRPlot(p.Exp, ir.Exp);
    case 8: return calc::ComputeOCRFCPlot(p.Exp, ir.Exp);
    case 11: return calc::ComputeConcPlot(p.Exp, ir.Exp);
    case 12: return calc::ComputePSRPlot(p.Exp, ir.Exp);
    case 14: return calc::ComputePSRFCPlot(p.Exp, ir.Exp);
    case 4: return calc::ComputeO2AvePlot(p.Exp, ir.Exp);
    case 6: return calc::ComputeOCRAvePlot(p.Exp, ir.Exp);
    case 7: return calc::ComputeOCRAve2Plot(p.Exp, ir.Exp);
    case 9: return calc::ComputeOCRFCAvePlot(p.Exp, ir.Exp);
    case 10: return calc::ComputeOCRFCAve2Plot(p.Exp, ir.Exp);
    case 13: return calc::ComputePSRAvePlot(p.Exp, ir.Exp);
    case 15: return calc::ComputePSRFCAvePlot(p.Exp, ir.Exp);
    case 20: return calc::ComputeMetaOCRPlot(p.Meta, ir.Meta);
    case 21: return calc::ComputeMetaOCRAvePlot(p.Meta, ir.Meta);
    case 22: return calc::ComputeMetaOCRFCPlot(p.Meta, ir.Meta);
    case 23: return calc::ComputeMetaOCRFCAvePlot(p.Meta, ir.Meta);
    case 24: return calc::ComputeMetaPSRPlot(p.Meta, ir.Meta);
    case 25: return calc::ComputeMetaPSRAvePlot(p.Meta, ir.Meta);
    case 26: return calc::ComputeMetaPSRFCPlot(p.Meta, ir.Meta);
    case 27: return calc::ComputeMetaPSRFCAvePlot(p.Meta, ir.Meta);
    default: return noPlotID(id);
  }
}

// The counterpart for combined plots, separate because these functions return a
// CombinedPlotRender. Single ids are rejected here just as combined ids are rejected above.
common::Result<intr::CombinedPlotRender> computeCombinedPlotByID(prof::Profile& p, intr::Intermediate& ir, int64_t id) {
  switch (id) {
    case 16: return calc::ComputeOCRAndPSRPlot(p.Exp, ir.Exp);
    case 17: return calc::ComputeOCRAveAndPSRAvePlot(p.Exp, ir.Exp);
    case 18: return calc::ComputeOCRFCAndPSRFCPlot(p.Exp, ir.Exp);
    case 19: return calc::ComputeOCRFCAveAndPSRFCAvePlot(p.Exp, ir.Exp);
    case 28: return calc::ComputeMetaOCRAndPSRPlot(p.Meta, ir.Meta);
    case 29: return calc::ComputeMetaOCRAveAndPSRAvePlot(p.Meta, ir.Meta);
    case 30: return calc::ComputeMetaOCRFCAndPSRFCPlot(p.Meta, ir.Meta);
    case 31: return calc::ComputeMetaOCRFCAveAndPSRFCAvePlot(p.Meta, ir.Meta);
    default: return noPlotID(id);
  }
}

// True for the experiment plots whose channels can be selected per group: the averaged ones,
// single and combined. Id 6 (OCRAve) qualifies, while id 5 (OCR) does not.
bool isIndividualSelectionID(int64_t id) {
  switch (id) {
    case 4: case 6: case 7: case 9: case 10: case 13: case 15: case 17: case 19: return true;
    default: return false;
  }
}

// The same test for meta plots, which here are the odd ids from 21 to 31. The set has no overlap
// with the experiment ids, so the order in which a caller tests the two does not matter.
bool isMetaSelectionID(int64_t id) {
  switch (id) {
    case 21: case 23: case 25: case 27: case 29: case 31: return true;
    default: return false;
  }
}

}  // namespace

// Returns a pointer into the profile itself, so writing through it changes the stored settings,
// and the pointer is good only as long as the profile lives. Null marks an id that is not a single
// plot; callers test for it before they go on.
prof::Plot* profPlotByID(prof::Profile& p, int64_t id) {
  auto& ocr = p.Exp.OCR.Plots;
  auto& psr = p.Exp.PSR.Plots;
  auto& mocr = p.Meta.OCR.Plots;
  auto& mpsr = p.Meta.PSR.Plots;
  switch (id) {
    case 1: return &ocr.Lifetime;
    case 2: return &ocr.DeltaLifetime;
    case 3: return &ocr.O2;
    case 4: return &ocr.O2Ave;
    case 5: return &ocr.OCR;
    case 6: return &ocr.OCRAve;
    case 7: return &ocr.OCRAve2;
    case 8: return &ocr.OCRFC;
    case 9: return &ocr.OCRFCAve;
    case 10: return &ocr.OCRFCAve2;
    case 11: return &psr.Conc;
    case 12: return &psr.PSR;
    case 13: return &psr.PSRAve;
    case 14: return &psr.PSRFC;
    case 15: return &psr.PSRFCAve;
    case 20: return &mocr.OCR;
    case 21: return &mocr.OCRAve;
    case 22: return &mocr.OCRFC;
    case 23: return &mocr.OCRFCAve;
    case 24: return &mpsr.PSR;
    case 25: return &mpsr.PSRAve;
    case 26: return &mpsr.PSRFC;
    case 27: return &mpsr.PSRFCAve;
    default: return nullptr;
  }
}

// Works like profPlotByID for the four experiment and four meta combined plots, and also hands out
// a pointer into the profile.
prof::CombinedPlot* profCombinedPlotByID(prof::Profile& p, int64_t id) {
  auto& exp = p.Exp.Combined.Plots;
  auto& meta = p.Meta.Combined.Plots;
  switch (id) {
    case 16: return &exp.OCRAndPSR;
    case 17: return &exp.OCRAveAndPSRAve;
    case 18: return &exp.OCRFCAndPSRFC;
    case 19: return &exp.OCRFCAveAndPSRFCAve;
    case 28: return &meta.OCRAndPSR;
    case 29: return &meta.OCRAveAndPSRAve;
    case 30: return &meta.OCRFCAndPSRFC;
    case 31: return &meta.OCRFCAveAndPSRFCAve;
    default: return nullptr;
  }
}

common::Result<> Engine::handleGetReplicateGroupsChannelSelectionNames(uint16_t index, std::string_view payload) {
  GetReplicateGroupsChannelSelectionNamesRequest req;
  if (auto r = unmarshalRequest(payload, req); !r) return r;
  GetReplicateGroupsChannelSelectionNamesReply reply;
  // The names are built from the group information in ir, not from the profile. An id can belong
  // to a real plot and still end in the error branch: id 5 exists but is in neither selection
  // list, so it is answered with "no plot id (5) matched".
  if (isIndividualSelectionID(req.ID))
    reply.Names = calc::ComputeReplicateGroupsChannelSelectionNames(ir.Exp.Info.MaskedGroups);
  else if (isMetaSelectionID(req.ID))
    reply.Names = calc::ComputeMetaReplicateGroupsChannelSelectionNames(ir.Meta.Info.Experiments, ir.Meta.Info.Groups);
  else
    return noPlotID(req.ID);
  return writeMsg(index, reply);
}

common::Result<> Engine::handleSetPlotRequest(uint16_t, std::string_view payload) {
  SetPlotRequest req;
  if (auto r = unmarshalRequest(payload, req); !r) return r;
  // The settings were decoded into the request, not into the profile, because the target is known
  // only once the id has been read. An undecodable payload or an unknown id therefore leaves the
  // stored settings untouched.
  prof::Plot* stored = profPlotByID(p, req.ID);
  if (!stored) return noPlotID(req.ID);
  *stored = std::move(req.Plot);
  return {};
}

common::Result<> Engine::handleGetPlotRequest(uint16_t index, std::string_view payload) {
  GetPlotRequest req;
  if (auto r = unmarshalRequest(payload, req); !r) return r;
  prof::Plot* stored = profPlotByID(p, req.ID);
  if (!stored) return noPlotID(req.ID);
  // Runs on the stored plot, not on a copy, and has to come before the encoding, which reads the
  // same object through the reply's Ref.
  prof::RemoveNilSliceFromProfPlot(*stored);
  return writeMsg(index, GetPlotReply{{stored}});
}

common::Result<> Engine::handleComputePlotRequest(uint16_t index, std::string_view payload) {
  ComputePlotRequest req;
  if (auto r = unmarshalRequest(payload, req); !r) return r;
  // Used only as an id check. Without it an unknown id would come back from computePlotByID as an
  // ordinary error and end up in reply.Err, instead of failing the request as it does in the get
  // and set handlers.
  if (!profPlotByID(p, req.ID)) return noPlotID(req.ID);
  ComputePlotReply reply;
  // From here on a failure belongs to the computation: its text goes into Err, Render stays
  // without a value, and the reply is written either way.
  auto render = computePlotByID(p, ir, req.ID);
  if (render)
    reply.Render = std::move(*render);
  else
    reply.Err = render.error().text;
  return writeMsg(index, reply);
}

common::Result<> Engine::handleSetCombinedPlotRequest(uint16_t, std::string_view payload) {
  SetCombinedPlotRequest req;
  if (auto r = unmarshalRequest(payload, req); !r) return r;
  // Looked up after decoding for the same reason as in handleSetPlotRequest; single plot ids give
  // null here and are refused.
  prof::CombinedPlot* stored = profCombinedPlotByID(p, req.ID);
  if (!stored) return noPlotID(req.ID);
  *stored = std::move(req.Plot);
  return {};
}

common::Result<> Engine::handleGetCombinedPlotRequest(uint16_t index, std::string_view payload) {
  GetCombinedPlotRequest req;
  if (auto r = unmarshalRequest(payload, req); !r) return r;
  prof::CombinedPlot* stored = profCombinedPlotByID(p, req.ID);
  if (!stored) return noPlotID(req.ID);
  // Same preparation as for a single plot, again done in place and before the reply is encoded.
  prof::RemoveNilSliceFromProfCombinedPlot(*stored);
  return writeMsg(index, GetCombinedPlotReply{{stored}});
}

common::Result<> Engine::handleComputeCombinedPlotRequest(uint16_t index, std::string_view payload) {
  ComputeCombinedPlotRequest req;
  if (auto r = unmarshalRequest(payload, req); !r) return r;
  // Separates an unknown id, which fails the request, from a failed computation, which is reported
  // inside the reply.
  if (!profCombinedPlotByID(p, req.ID)) return noPlotID(req.ID);
  ComputeCombinedPlotReply reply;
  // Exactly one of Render and a failure text is taken from this result.
  auto render = computeCombinedPlotByID(p, ir, req.ID);
  if (render)
    reply.Render = std::move(*render);
  else
    reply.Err = render.error().text;
  return writeMsg(index, reply);
}

}  // namespace core
