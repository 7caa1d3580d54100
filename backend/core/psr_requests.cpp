/*
 * Handles the PSR requests on p.Exp.PSR: loading concentrations from CSV, exchanging the analysis
 * settings and starting the computation. A load replaces file name, times and channels together,
 * and only after the file has parsed. File and computation failures go into the reply's Err; a
 * payload that cannot be decoded is returned as the handler's error.
 */
#include "core/psr_requests.hpp"

#include "calc/compute_psr_analysis.hpp"
#include "calc/load_concentration.hpp"
#include "common/text.hpp"
#include "platform/io/source.hpp"
#include "core/engine.hpp"
#include "core/request_decode.hpp"

namespace core {

common::Result<> Engine::handleLoadConcentrationRequest(uint16_t index, std::string_view payload) {
  LoadConcentrationRequest req;
  if (auto r = unmarshalRequest(payload, req); !r) return r;

  LoadConcentrationReply reply;
  prof::PSRAnalysis& psr = p.Exp.PSR;
  // An empty path clears the loaded data. The profile gets null lists while the reply refers to
  // local empty ones, which have to outlive writeMsg; hence the return inside the block.
  if (req.Path.empty()) {
    psr.ConcFileName.clear();
    psr.ConcTimes.setNull();
    psr.Conc.setNull();
    json::List<int64_t> noTimes;
    ConcChannels noChannels;
    noTimes.setEmpty();
    noChannels.setEmpty();
    reply.Times.ptr = &noTimes;
    reply.Channels.ptr = &noChannels;
    return writeMsg(index, reply);
  }

  // The file stays open until the reply is written and is closed by its
  // destructor on every way out.
  auto file = io::File::OpenRead(req.Path);
  if (!file) {
    reply.Err = "open file: " + file.error();
    return writeMsg(index, reply);
  }
  auto data = calc::ReadConcentrationCSV(*file);
  if (!data) {
    reply.Err = data.error().text;  // the profile is left as it was
    return writeMsg(index, reply);
  }
  // Times and channels come from the same parse and are replaced together, so one is not left over
  // from an earlier file.
  psr.ConcFileName = common::LastPathElement(req.Path);
  psr.ConcTimes = std::move(data->Times);
  psr.Conc = std::move(data->Channels);
  reply.Times.ptr = &psr.ConcTimes;
  reply.Channels.ptr = &psr.Conc;
  return writeMsg(index, reply);
}

common::Result<> Engine::handleGetConcentrationRequest(uint16_t index, std::string_view) {
  auto& psr = p.Exp.PSR;
  // After a clear both lists are null; they are made empty in the profile so that the reply
  // encodes lists.
  psr.ConcTimes.makeEmptyIfNull();
  psr.Conc.makeEmptyIfNull();
  return writeMsg(index, GetConcentrationReply{psr.ConcFileName, {&psr.ConcTimes}, {&psr.Conc}});
}

common::Result<> Engine::handleSetConcInfoRequest(uint16_t, std::string_view payload) {
  // Bound to the profile before decoding, so the decode itself stores the settings.
  SetConcentrationInfoRequest req{{&p.Exp.PSR.SteadyStateWindows}, {&p.Exp.PSR.MissingDataHandlingMethod}};
  if (auto r = unmarshalRequest(payload, req); !r) return r;
  return {};
}

common::Result<> Engine::handleGetConcInfoRequest(uint16_t index, std::string_view) {
  return writeMsg(index, GetConcentrationInfoReply{{&p.Exp.PSR.SteadyStateWindows},
                                                   p.Exp.PSR.MissingDataHandlingMethod});
}

common::Result<> Engine::handleComputePSRAnalysisRequest(uint16_t index, std::string_view) {
  ComputePSRAnalysisReply reply;
  // Only the failure text is passed on here; the computation gets ir.Exp and p.Exp directly.
  if (auto r = calc::ComputePSRAnalysis(ir.Exp, p.Exp); !r) reply.Err = r.error().text;
  return writeMsg(index, reply);
}

}  // namespace core
