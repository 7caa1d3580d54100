#include "core/psr_requests.hpp"

#include "calc/compute_psr_analysis.hpp"
#include "core/engine.hpp"
#include "platform/json/decode.hpp"

namespace core {

common::Result<> Engine::handleGetConcentrationRequest(uint16_t index, std::string_view) {
  auto& psr = p.Exp.PSR;
  psr.ConcTimes.makeEmptyIfNull();
  psr.Conc.makeEmptyIfNull();
  return writeMsg(index, GetConcentrationReply{psr.ConcFileName, {&psr.ConcTimes}, {&psr.Conc}});
}

common::Result<> Engine::handleSetConcInfoRequest(uint16_t, std::string_view payload) {
  SetConcentrationInfoRequest req{{&p.Exp.PSR.SteadyStateWindows}, {&p.Exp.PSR.MissingDataHandlingMethod}};
  if (auto r = json::Unmarshal(payload, req); !r)
    return std::unexpected(common::Wrap("unmarshal request", common::Error(r.error())));
  return {};
}

common::Result<> Engine::handleGetConcInfoRequest(uint16_t index, std::string_view) {
  return writeMsg(index, GetConcentrationInfoReply{{&p.Exp.PSR.SteadyStateWindows},
                                                   p.Exp.PSR.MissingDataHandlingMethod});
}

common::Result<> Engine::handleComputePSRAnalysisRequest(uint16_t index, std::string_view) {
  ComputePSRAnalysisReply reply;
  if (auto r = calc::ComputePSRAnalysis(ir.Exp, p.Exp); !r) reply.Err = r.error().text;
  return writeMsg(index, reply);
}

}  // namespace core
