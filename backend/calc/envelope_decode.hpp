#pragma once
// Decoding an analysis file's envelope: the header first, then, once the
// caller has accepted it and reset its defaults, the data onto the record.
// The text is parsed once.

#include <optional>

#include "common/error.hpp"
#include "platform/json/decode.hpp"
#include "prof/file_format.hpp"

namespace calc {

// The text is taken over and released once parsed: with a large profile it
// is the biggest single buffer next to the parsed document.
template <class Record, class Check, class Reset>
common::Result<> decodeEnvelope(std::string text, Record& rec, Check check, Reset reset) {
  auto fail = [](const std::string& cause) { return common::Fail(common::Wrap("unmarshal JSON", common::Error(cause))); };
  json::Document doc;
  auto root = doc.parse(std::move(text));  // parsed where it lies when it has room after it
  if (!root) return fail(root.error());
  prof::GenericProfileFormat env;
  json::Decoder header;
  json::decodeValue(header, *root, env);
  if (header.failed()) return fail(header.error());
  if (auto r = check(env); !r) return r;
  reset(rec);
  // The last "data" member counts, matched like any other key.
  std::optional<json::Element> data;
  if (root->type() != simdjson::dom::element_type::OBJECT) return {};  // a null envelope holds nothing
  const simdjson::dom::object members = root->get_object().value_unsafe();
  for (auto member : members)
    if (member.key == "data" || json::keyEqualFold(member.key, "data")) data = member.value;
  if (data) {
    json::Decoder d;
    json::decodeValue(d, *data, rec);
    if (d.failed()) return fail(d.error());
  }
  return {};
}

}  // namespace calc
