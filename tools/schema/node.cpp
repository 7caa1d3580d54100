/*
 * Builds the JSON tree for the schema files and prints it. set() and get() search an object's
 * members linearly in insertion order, while pretty() starts the recursive write(), which appends
 * to one string and passes the indent down.
 */
#include "schema/node.hpp"

#include <cstdio>

namespace schema {

Node& Node::set(std::string_view key, Node value) {
  // Throws std::bad_variant_access on anything but an object, where get() returns null.
  auto& members = std::get<Object>(v_);
  for (auto& [k, v] : members)
    if (k == key) return v = std::move(value);
  // The returned reference points into the vector, so adding another key can invalidate it.
  members.emplace_back(std::string(key), std::move(value));
  return members.back().second;
}

const Node* Node::get(std::string_view key) const {
  if (!isObject()) return nullptr;
  for (const auto& [k, v] : std::get<Object>(v_))
    if (k == key) return &v;
  return nullptr;
}

Node* Node::get(std::string_view key) {
  return const_cast<Node*>(static_cast<const Node*>(this)->get(key));
}

namespace {

void writeString(std::string& out, std::string_view s) {
  out.push_back('"');
  // Unsigned, so UTF-8 bytes from 0x80 up don't turn negative and match the control test below.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace

std::string Node::pretty() const {
  std::string out;
  write(out, 0);
  out.push_back('\n');
  return out;
}

void Node::write(std::string& out, int indent) const {
  const std::string pad(static_cast<std::size_t>(indent + 2), ' ');
  const std::string close(static_cast<std::size_t>(indent), ' ');
  if (std::holds_alternative<std::nullptr_t>(v_)) {
    out += "null";
  } else if (const bool* b = std::get_if<bool>(&v_)) {
    out += *b ? "true" : "false";
  } else if (const int64_t* i = std::get_if<int64_t>(&v_)) {
    out += std::to_string(*i);
  } else if (const std::string* s = std::get_if<std::string>(&v_)) {
    writeString(out, *s);
  } else if (const Array* a = std::get_if<Array>(&v_)) {
    if (a->empty()) {
      out += "[]";
      return;
    }
    bool flat = true;
    // One nested array or object rules out the single-line form.
    for (const Node& n : *a) flat = flat && !n.isObject() && !std::holds_alternative<Array>(n.v_);
    if (flat) {
      // Written to a scratch string, so an overlong line can be dropped and the items printed one
      // per line.
      std::string line = "[";
      for (std::size_t k = 0; k < a->size(); ++k) {
        if (k) line += ", ";
        (*a)[k].write(line, indent);
      }
      line += "]";
      // At indent 4 the line may hold 96 characters; a key printed before it isn't counted.
      if (line.size() + static_cast<std::size_t>(indent) <= 100) {
        out += line;
        return;
      }
    }
    out += "[\n";
    for (std::size_t k = 0; k < a->size(); ++k) {
      out += pad;
      (*a)[k].write(out, indent + 2);
      out += k + 1 < a->size() ? ",\n" : "\n";
    }
    out += close + "]";
  } else {
    const Object& o = std::get<Object>(v_);
    if (o.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    for (std::size_t k = 0; k < o.size(); ++k) {
      out += pad;
      writeString(out, o[k].first);
      out += ": ";
      o[k].second.write(out, indent + 2);
      out += k + 1 < o.size() ? ",\n" : "\n";
    }
    out += close + "}";
  }
}

}  // namespace schema
