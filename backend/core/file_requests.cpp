/*
 * Answers the requests that load or export whole files. Each handler decodes its payload, passes
 * the path and the matching part of the engine's state to the file code, and writes one reply.
 * Failures take two routes: an undecodable payload is returned as an error and ends up as a system
 * error reply, while a failed file operation travels in Err under the request's own index.
 */
#include "core/file_requests.hpp"

#include "calc/analysis_file.hpp"
#include "calc/export.hpp"
#include "core/engine.hpp"
#include "core/request_decode.hpp"
#include "oldformats/eif/read_ief.hpp"
#include "oldformats/qvrk/read_qvrk.hpp"

namespace core {

namespace {
// Starts from a fresh record each time, so no field carries over from an earlier request.
template <class Request>
common::Result<Request> decodeRequest(std::string_view payload) {
  Request req;
  if (auto r = unmarshalRequest(payload, req); !r) return std::unexpected(r.error());
  return req;
}
}  // namespace

// Receives the whole profile, as the EIF import does, whereas the IAF and MAF loads are given only
// p.Exp or p.Meta.
common::Result<> Engine::handleLoadQVRKRequest(uint16_t index, std::string_view payload) {
  auto req = decodeRequest<LoadQVRKRequest>(payload);
  if (!req) return std::unexpected(req.error());
  return writeMsg(index, LoadQVRKReply{errorText(qvrk::LoadProfileFromQVRK(p, req->Path))});
}

common::Result<> Engine::handleLoadEIFRequest(uint16_t index, std::string_view payload) {
  auto req = decodeRequest<LoadEIFRequest>(payload);
  if (!req) return std::unexpected(req.error());
  return writeMsg(index, LoadEIFReply{errorText(eif::LoadProfileFromEIF(p, req->Path))});
}

common::Result<> Engine::handleLoadIAFRequest(uint16_t index, std::string_view payload) {
  auto req = decodeRequest<LoadIAFRequest>(payload);
  if (!req) return std::unexpected(req.error());
  return writeMsg(index, LoadIAFReply{errorText(calc::LoadIAF(req->Path, p.Exp))});
}

common::Result<> Engine::handleExportIAFRequest(uint16_t index, std::string_view payload) {
  auto req = decodeRequest<ExportIAFRequest>(payload);
  if (!req) return std::unexpected(req.error());
  // Needs both halves of the state: the stored profile and ir.Exp, where
  // handleComputeExpInfoRequest puts the validated information.
  return writeMsg(index, ExportIAFReply{errorText(calc::ExportIAF(p.Exp, ir.Exp, req->Path, req->Listing))});
}

common::Result<> Engine::handleLoadMAFRequest(uint16_t index, std::string_view payload) {
  auto req = decodeRequest<LoadMAFRequest>(payload);
  if (!req) return std::unexpected(req.error());
  return writeMsg(index, LoadMAFReply{errorText(calc::LoadMetaAnalysisFromFile(req->Path, p.Meta))});
}

common::Result<> Engine::handleExportMAFRequest(uint16_t index, std::string_view payload) {
  auto req = decodeRequest<ExportMAFRequest>(payload);
  if (!req) return std::unexpected(req.error());
  // Uses ir.Meta, the same record that handleMetaComputeRequest passes to the computation.
  return writeMsg(index, ExportMAFReply{errorText(calc::ExportMAF(p.Meta, ir.Meta, req->Path, req->Listing))});
}

}  // namespace core
