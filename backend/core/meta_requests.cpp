/*
 * Serves the meta analysis requests, all of which work on p.Meta, with ir.Meta joining in for the
 * computation. Loading, removing and exporting report their failures in the reply's Err. The two
 * setters send nothing on success, so a client hears back from them only when decoding fails.
 */
#include "core/meta_requests.hpp"

#include <algorithm>

#include "calc/meta_files.hpp"
#include "core/engine.hpp"
#include "core/request_decode.hpp"

namespace core {

common::Result<> Engine::handleMetaLoadIAFRequest(uint16_t index, std::string_view payload) {
  MetaLoadIAFRequest req;
  if (auto r = unmarshalRequest(payload, req); !r) return r;
  return writeMsg(index, MetaLoadIAFReply{errorText(calc::MetaLoadIAFFromFile(p.Meta.Info, req.Path))});
}

common::Result<> Engine::handleMetaRemoveIAFRequest(uint16_t index, std::string_view payload) {
  MetaRemoveIAFRequest req;
  if (auto r = unmarshalRequest(payload, req); !r) return r;
  return writeMsg(index, MetaRemoveIAFReply{errorText(calc::MetaRemoveIAF(p.Meta.Info, req.Index))});
}

common::Result<> Engine::handleMetaExportIAFRequest(uint16_t index, std::string_view payload) {
  MetaExportIAFRequest req;
  if (auto r = unmarshalRequest(payload, req); !r) return r;
  return writeMsg(index, MetaExportIAFReply{errorText(calc::MetaExportIAF(p.Meta.Info, req.Index, req.Path))});
}

// The note and the replicates are replaced outright, unlike the display switches, which merge into
// what is stored. Nothing is changed if decoding fails.
common::Result<> Engine::handleMetaSetInfoRequest(uint16_t, std::string_view payload) {
  MetaSetInfoRequest req;
  if (auto r = unmarshalRequest(payload, req); !r) return r;
  prof::MetaInfo& info = p.Meta.Info;
  info.GeneralNote = std::move(req.GeneralNote);
  info.Replicates = std::move(req.Replicates);
  // Labels pair with experiments by position, and the shorter list sets the limit. Three labels
  // for two experiments set two and drop the third; one label leaves the second experiment's label
  // as it was.
  const std::size_t n = std::min(req.ExpLabels.size(), info.Experiments.size());
  for (std::size_t i = 0; i < n; ++i) info.Experiments[i].Label = req.ExpLabels[i];
  return {};
}

common::Result<> Engine::handleMetaGetInfoRequest(uint16_t index, std::string_view) {
  prof::RemoveNilSliceFromProfMetaReplicates(p.Meta.Info.Replicates);
  MetaGetInfoReply reply;
  reply.GeneralNote = p.Meta.Info.GeneralNote;
  // Done before the loop so that both lists are explicitly empty even without experiments.
  reply.IAFFileNames.setEmpty();
  reply.ExpLabels.setEmpty();
  for (const auto& e : p.Meta.Info.Experiments) {
    // Both lists grow together, so one position describes one experiment in each. Labels sent back
    // must keep this order.
    reply.IAFFileNames.push_back(e.IAFFileName);
    reply.ExpLabels.push_back(e.Label);
  }
  // Points at the stored replicates instead of copying them, so they must not change before
  // writeMsg has encoded the reply.
  reply.Replicates.ptr = &p.Meta.Info.Replicates;
  return writeMsg(index, reply);
}

common::Result<> Engine::handleSetMetaOCRUIConfigsRequest(uint16_t, std::string_view payload) {
  // Decoding straight into the stored flags merges: absent keys keep theirs.
  SetMetaOCRUIConfigsRequest req{{&p.Meta.OCR.UIConfigs}};
  return unmarshalRequest(payload, req);
}

common::Result<> Engine::handleGetMetaOCRUIConfigsRequest(uint16_t index, std::string_view) {
  return writeMsg(index, GetMetaOCRUIConfigsReply{{&p.Meta.OCR.UIConfigs}});
}

common::Result<> Engine::handleMetaComputeRequest(uint16_t index, std::string_view) {
  MetaComputeAnalysisReply reply;
  // A failed computation is still answered under the request's own index, with Err set and the
  // availability left at its default.
  if (auto r = calc::ComputeMetaAnalysis(p.Meta, ir.Meta))
    reply.MetaAnalysisAvailability = *r;
  else
    reply.Err = r.error().text;
  return writeMsg(index, reply);
}

}  // namespace core
