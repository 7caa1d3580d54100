/*
 * Handles the OCR requests by moving data between JSON payloads and p.Exp.OCR. Set handlers bind a
 * request to the stored fields, decode and send no reply of their own; get handlers fill in list
 * shapes the reply needs and encode from the same fields. Loading and computing report their own
 * failures in the reply's Err, whereas a payload that cannot be decoded is returned as the
 * handler's error.
 */
#include "core/ocr_requests.hpp"

#include "calc/compute_ocr_analysis.hpp"
#include "calc/load_lifetime.hpp"
#include "common/text.hpp"
#include "core/engine.hpp"
#include "platform/io/source.hpp"
#include "core/request_decode.hpp"

namespace core {

common::Result<> Engine::handleSetOCRUIConfigsRequest(uint16_t, std::string_view payload) {
  // The Ref is bound before decoding, so unmarshalRequest writes directly into the stored switches
  // and no copy step follows.
  SetOCRUIConfigsRequest req{{&p.Exp.OCR.UIConfigs}};
  if (auto r = unmarshalRequest(payload, req); !r) return r;
  return {};
}

common::Result<> Engine::handleGetOCRUIConfigsRequest(uint16_t index, std::string_view) {
  return writeMsg(index, GetOCRUIConfigsReply{{&p.Exp.OCR.UIConfigs}});
}

common::Result<> Engine::handleLoadLifetimeRequest(uint16_t index, std::string_view payload) {
  LoadLifetimeRequest req;
  if (auto r = unmarshalRequest(payload, req); !r) return r;

  LoadLifetimeReply reply;
  prof::OCRAnalysis& ocr = p.Exp.OCR;

  // An empty path means "forget the loaded file". The stored list becomes null, but the reply
  // points at a separate empty list, so a cleared load can be told from a failed one, where
  // Channels stays null. The local list has to live until writeMsg has encoded it, which is why
  // the return sits inside this block.
  if (req.Path.empty()) {
    ocr.LifetimeFileName.clear();
    ocr.Lifetime.setNull();
    LifetimeLists none;
    none.setEmpty();
    reply.Channels.ptr = &none;
    return writeMsg(index, reply);
  }

  // The file stays open until the reply is written, and is closed on every
  // way out by its destructor.
  auto file = io::File::OpenRead(req.Path);
  if (!file) {
    reply.Err = "open file: " + file.error();
    return writeMsg(index, reply);
  }
  auto channels = calc::ReadLifetimeCSV(*file);
  if (!channels) {
    reply.Err = channels.error().text;  // the profile is left as it was
    return writeMsg(index, reply);
  }

  // Both fields change only after the whole file has been parsed, so name and data stay a pair.
  // Only the last element of the path is kept.
  ocr.LifetimeFileName = common::LastPathElement(req.Path);
  ocr.Lifetime = std::move(*channels);
  reply.Channels.ptr = &ocr.Lifetime;
  return writeMsg(index, reply);
}

common::Result<> Engine::handleGetLifetimeRequest(uint16_t index, std::string_view) {
  // Turns the null left by a cleared load into an empty list, in the profile itself, before it is
  // encoded.
  p.Exp.OCR.Lifetime.makeEmptyIfNull();
  return writeMsg(index, GetLifetimeReply{p.Exp.OCR.LifetimeFileName, {&p.Exp.OCR.Lifetime}});
}

common::Result<> Engine::handleSetLifetimeInfoRequest(uint16_t, std::string_view payload) {
  prof::OCRAnalysis& ocr = p.Exp.OCR;
  SetLifetimeInfoRequest req{{&ocr.LifetimeVisibilities}, {&ocr.KCN},
                             {&ocr.InflowWindows},        {&ocr.AssumeConstantInflow},
                             {&ocr.O2ComputationMethod},  {&ocr.SternVollmerParameters}};
  if (auto r = unmarshalRequest(payload, req); !r) return r;
  return {};
}

common::Result<> Engine::handleGetLifetimeInfoRequest(uint16_t index, std::string_view) {
  prof::OCRAnalysis& ocr = p.Exp.OCR;
  // The reply carries exactly eight flags. A stored list of any other length, say 0 or 6, is
  // replaced in the profile by eight true values, and its old flags are dropped.
  if (ocr.LifetimeVisibilities.size() != 8) ocr.LifetimeVisibilities = std::vector<bool>(8, true);
  ocr.InflowWindows.makeEmptyIfNull();
  GetLifetimeInfoReply reply{{&ocr.LifetimeVisibilities},  {&ocr.KCN},
                             {&ocr.InflowWindows},         ocr.AssumeConstantInflow,
                             {&ocr.O2ComputationMethod},   {&ocr.SternVollmerParameters}};
  return writeMsg(index, reply);
}

common::Result<> Engine::handleComputeOCRAnalysisRequest(uint16_t index, std::string_view) {
  ComputeOCRAnalysisReply reply;
  // A failed computation is still a normal reply, with the reason in Err.
  if (auto r = calc::ComputeOCRAnalysis(ir.Exp, p.Exp); !r) reply.Err = r.error().text;
  return writeMsg(index, reply);
}

}  // namespace core
