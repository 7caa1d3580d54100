#include "core/file_requests.hpp"

#include "calc/analysis_file.hpp"
#include "calc/export.hpp"
#include "core/engine.hpp"
#include "oldformats/eif/read_eif.hpp"
#include "oldformats/qvrk/read_qvrk.hpp"
#include "platform/json/decode.hpp"

namespace core {

namespace {
template <class Request>
common::Result<Request> decodeRequest(std::string_view payload) {
  Request req;
  if (auto r = json::Unmarshal(payload, req); !r)
    return std::unexpected(common::Wrap("unmarshal request", common::Error(r.error())));
  return req;
}

std::string errText(const common::Result<>& r) { return r ? std::string() : r.error().text; }
}  // namespace

common::Result<> Engine::handleLoadQVRKRequest(uint16_t index, std::string_view payload) {
  auto req = decodeRequest<LoadQVRKRequest>(payload);
  if (!req) return std::unexpected(req.error());
  return writeMsg(index, LoadQVRKReply{errText(qvrk::LoadProfileFromQVRK(p, req->Path))});
}

common::Result<> Engine::handleLoadEIFRequest(uint16_t index, std::string_view payload) {
  auto req = decodeRequest<LoadEIFRequest>(payload);
  if (!req) return std::unexpected(req.error());
  return writeMsg(index, LoadEIFReply{errText(eif::LoadProfileFromEIF(p, req->Path))});
}

common::Result<> Engine::handleLoadIAFRequest(uint16_t index, std::string_view payload) {
  auto req = decodeRequest<LoadIAFRequest>(payload);
  if (!req) return std::unexpected(req.error());
  return writeMsg(index, LoadIAFReply{errText(calc::LoadIAF(req->Path, p.Exp))});
}

common::Result<> Engine::handleExportIAFRequest(uint16_t index, std::string_view payload) {
  auto req = decodeRequest<ExportIAFRequest>(payload);
  if (!req) return std::unexpected(req.error());
  return writeMsg(index, ExportIAFReply{errText(calc::ExportIAF(p.Exp, ir.Exp, req->Path, req->Listing))});
}

common::Result<> Engine::handleLoadMAFRequest(uint16_t index, std::string_view payload) {
  auto req = decodeRequest<LoadMAFRequest>(payload);
  if (!req) return std::unexpected(req.error());
  return writeMsg(index, LoadMAFReply{errText(calc::LoadMetaAnalysisFromFile(req->Path, p.Meta))});
}

common::Result<> Engine::handleExportMAFRequest(uint16_t index, std::string_view payload) {
  auto req = decodeRequest<ExportMAFRequest>(payload);
  if (!req) return std::unexpected(req.error());
  return writeMsg(index, ExportMAFReply{errText(calc::ExportMAF(p.Meta, ir.Meta, req->Path, req->Listing))});
}

}  // namespace core
