#include "core/exp_info_requests.hpp"

#include "calc/compute_experimental_info.hpp"
#include "core/engine.hpp"
#include "core/request_decode.hpp"

namespace core {

common::Result<> Engine::handleSetExpInfoRequest(uint16_t, std::string_view payload) {
  // Decoding straight into the stored record merges: present keys replace,
  // absent keys keep what is stored.
  SetExpInfoRequest req{{&p.Exp.Info}};
  if (auto r = unmarshalRequest(payload, req); !r) return r;
  return {};
}

common::Result<> Engine::handleGetExpInfoRequest(uint16_t index, std::string_view) {
  prof::RemoveNilSliceFromProfExpInfo(p.Exp.Info);
  return writeMsg(index, GetExpInfoReply{{&p.Exp.Info}});
}

common::Result<> Engine::handleComputeExpInfoRequest(uint16_t index, std::string_view) {
  // A failed validation keeps the previous validated information.
  ComputeExpInfoReply reply;
  if (auto info = calc::ComputeExpInfo(p.Exp.Info))
    ir.Exp.Info = std::move(*info);
  else
    reply.Err = info.error().text;
  return writeMsg(index, reply);
}

}  // namespace core
