#pragma once
// Request and reply records of "set exp info", "get exp info" and
// "compute exp info".

#include "platform/json/fields.hpp"
#include "prof/profile.hpp"

namespace core {

struct SetExpInfoRequest {
  json::Ref<prof::ExpInfo> Info;
};
QDP_JSON_FIELDS(SetExpInfoRequest, QDP_F("info", Info))

struct GetExpInfoReply {
  json::Ref<const prof::ExpInfo> Info;
};
QDP_JSON_FIELDS(GetExpInfoReply, QDP_F("info", Info))

// Empty on success, otherwise the whole validation error.
struct ComputeExpInfoReply {
  std::string Err;
};
QDP_JSON_FIELDS(ComputeExpInfoReply, QDP_F("err", Err))

}  // namespace core
