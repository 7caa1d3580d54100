#pragma once
// Decoding of request payloads, shared by every handler with arguments.

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "platform/json/decode.hpp"

namespace core {

// Decodes the payload onto `req`; failures read "unmarshal request: ...".
template <class T>
common::Result<> unmarshalRequest(std::string_view payload, T& req) {
  if (auto r = json::Unmarshal(payload, req); !r)
    return std::unexpected(common::Wrap("unmarshal request", common::Error(r.error())));
  return {};
}

// The "err" text of a reply: empty on success.
inline std::string errorText(const common::Result<>& r) { return r ? std::string() : r.error().text; }

}  // namespace core
