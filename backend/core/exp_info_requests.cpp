#include "core/exp_info_requests.hpp"

#include "core/engine.hpp"
#include "platform/json/decode.hpp"

namespace core {

common::Result<> Engine::handleSetExpInfoRequest(uint16_t, std::string_view payload) {
  // Decoding straight into the stored record merges: present keys replace,
  // absent keys keep what is stored.
  SetExpInfoRequest req{{&p.Exp.Info}};
  if (auto r = json::Unmarshal(payload, req); !r)
    return std::unexpected(common::Wrap("unmarshal request", common::Error(r.error())));
  return {};
}

common::Result<> Engine::handleGetExpInfoRequest(uint16_t index, std::string_view) {
  prof::RemoveNilSliceFromProfExpInfo(p.Exp.Info);
  return writeMsg(index, GetExpInfoReply{{&p.Exp.Info}});
}

}  // namespace core
