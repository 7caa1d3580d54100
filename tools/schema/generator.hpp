#pragma once
// Walks the engine's field declarations (QDP_JSON_FIELDS) type by type and
// builds JSON Schemas and key tables from them. Every record reachable from a
// request or reply is visited through the same field list the encoder and
// decoder use, so a field or record added there shows up here by itself.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/json/fields.hpp"
#include "platform/json/list.hpp"
#include "schema/node.hpp"
#include "schema/notes.hpp"

namespace schema {

// Records are described twice: as the engine writes them (replies, files:
// every key present) and as a request gives them (every key optional, the
// enumerated texts restricted to what the validators accept).
enum class Form { Written, Input };

// "prof.Plot" for prof::Plot: the record's name in the code, dotted.
template <class T>
std::string typeName() {
  std::string_view f = __PRETTY_FUNCTION__;
  const auto from = f.find("T = ") + 4;
  const std::string_view name = f.substr(from, f.find_first_of(";]", from) - from);
  // Built piece by piece: replacing "::" in place, g++ 12 at -O3 reports a
  // false overlap of the string with itself (-Wrestrict).
  std::string s;
  s.reserve(name.size());
  for (std::size_t p = 0; p < name.size(); ++p) {
    if (name.substr(p, 2) == "::") {
      s += '.';
      ++p;
    } else {
      s += name[p];
    }
  }
  return s;
}

// One row of a key table.
struct Row {
  std::string key, type, allowed, meaning;
  bool required = false;
};

struct RecordInfo {
  std::string name;
  std::string meaning;
  std::vector<Row> rows;
};

// A value's schema and the words the key tables use for its type.
struct Described {
  Node schema;
  std::string type;
};

std::string recordFile(const std::string& name, Form form);
std::string recordLink(const std::string& name);
Node nullable(Node schema);
std::string orNull(const std::string& type);
std::string listOf(const std::string& type);

namespace detail {
template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<json::List<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsArray : std::false_type {};
template <class T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsRef : std::false_type {};
template <class T>
struct IsRef<json::Ref<T>> : std::true_type {};

template <class P>
struct Member;
template <class C, class M>
struct Member<M C::*> {
  using type = M;
};
}  // namespace detail

// True when every field of the record is a reference into stored settings:
// such a request decodes straight into the profile and merges.
template <class T>
constexpr bool allReferences() {
  return std::apply(
      [](const auto&... f) {
        return (detail::IsRef<typename detail::Member<decltype(f.member)>::type>::value && ...);
      },
      json::fieldsOf<T>());
}

class Generator {
 public:
  // Schema files by path under the schema folder.
  std::map<std::string, Node> files;
  // Every record described, by name.
  std::map<std::string, RecordInfo> records;

  template <class T>
  Described describe(Form form) {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
      return {typed("boolean"), "boolean"};
    } else if constexpr (std::is_integral_v<U>) {
      Node n = typed("integer");
      if constexpr (std::is_unsigned_v<U>) n.set("minimum", 0);
      return {n, std::is_unsigned_v<U> ? "integer ≥ 0" : "integer"};
    } else if constexpr (std::is_floating_point_v<U>) {
      return {typed("number"), "number"};
    } else if constexpr (std::is_same_v<U, std::string>) {
      return {typed("string"), "string"};
    } else if constexpr (std::is_same_v<U, json::Raw>) {
      return {Node::object(), "any JSON value"};
    } else if constexpr (detail::IsList<U>::value) {
      Described e = describe<typename U::value_type>(form);
      Node n = Node::object();
      n.set("type", Node::array({"array", "null"}));
      n.set("items", std::move(e.schema));
      return {n, orNull(listOf(e.type))};
    } else if constexpr (detail::IsVector<U>::value) {
      Described e = describe<typename U::value_type>(form);
      Node n = typed("array");
      n.set("items", std::move(e.schema));
      return {n, listOf(e.type)};
    } else if constexpr (detail::IsArray<U>::value) {
      constexpr std::size_t N = std::tuple_size_v<U>;
      Described e = describe<typename U::value_type>(form);
      Node n = typed("array");
      n.set("items", std::move(e.schema));
      n.set("minItems", N);
      n.set("maxItems", N);
      return {n, "list of " + std::to_string(N) + " " + paren(e.type)};
    } else if constexpr (detail::IsOptional<U>::value) {
      Described e = describe<typename U::value_type>(form);
      return {nullable(std::move(e.schema)), orNull(e.type)};
    } else if constexpr (detail::IsRef<U>::value) {
      using Target = std::remove_cv_t<std::remove_pointer_t<decltype(std::declval<U>().ptr)>>;
      // In a request, null only drops the reference (the stored value stays).
      // A reply could write an unset reference as null, but the handlers set
      // every one that refers to a record; those that stay unset on a failed
      // load refer to lists, which are nullable anyway. The session test
      // holds the replies to this.
      return describe<Target>(form);
    } else if constexpr (std::is_pointer_v<U>) {
      Described e = describe<std::remove_cv_t<std::remove_pointer_t<U>>>(form);
      return {nullable(std::move(e.schema)), orNull(e.type)};
    } else if constexpr (json::Record<U>) {
      const std::string name = typeName<U>();
      record<U>(form);
      Node n = Node::object();
      n.set("$ref", "../" + recordFile(name, form));
      return {n, recordLink(name)};
    } else {
      static_assert(sizeof(T) == 0, "no schema for this type");
    }
  }

  // The object schema of a record's fields: properties, required keys, no
  // other keys. Fills `rows` with the record's key table.
  template <class T>
  Node object(Form form, const std::string& name, const std::vector<std::string>& required,
              std::vector<Row>& rows) {
    Node props = Node::object();
    std::apply([&](const auto&... f) { (field(form, name, f, props, rows), ...); },
               json::fieldsOf<T>());
    Node req = Node::array();
    for (const std::string& key : required) {
      if (!props.get(key))
        throw std::runtime_error(name + " has no key \"" + key + "\" to require");
      req.push(key);
      for (Row& r : rows)
        if (r.key == key) r.required = true;
    }
    Node n = typed("object");
    n.set("properties", std::move(props));
    if (!req.items().empty()) n.set("required", std::move(req));
    n.set("additionalProperties", false);
    return n;
  }

  // Field notes that matched no declared field (a renamed or removed key).
  std::vector<std::string> unusedNotes() const;

 private:
  template <class T>
  void record(Form form) {
    const std::string name = typeName<T>();
    const std::string path = recordFile(name, form);
    if (files.count(path)) return;
    files[path] = Node::object();  // claimed before the walk goes deeper
    std::vector<std::string> keys;
    std::apply([&](const auto&... f) { (keys.emplace_back(f.key), ...); }, json::fieldsOf<T>());
    std::vector<Row> rows;
    Node body =
        object<T>(form, name, form == Form::Written ? keys : std::vector<std::string>{}, rows);
    RecordInfo& info = records[name];
    info.name = name;
    info.meaning = recordMeaning(name);
    if (info.rows.empty()) info.rows = std::move(rows);
    files[path] = wrapRecord(name, form, std::move(body));
  }

  template <class F>
  void field(Form form, const std::string& record, const F& f, Node& props,
             std::vector<Row>& rows) {
    using M = typename detail::Member<decltype(f.member)>::type;
    Described d = describe<M>(form);
    Row row{std::string(f.key), d.type, "", "", false};
    annotate(form, record, row, d.schema);
    props.set(f.key, std::move(d.schema));
    rows.push_back(std::move(row));
  }

  static Node typed(const char* type) {
    Node n = Node::object();
    n.set("type", type);
    return n;
  }
  static std::string paren(const std::string& type) {
    return type.find(" or ") != std::string::npos ? "(" + type + ")" : type;
  }

  // Adds the meaning and, in requests, the accepted texts of a key.
  void annotate(Form form, const std::string& record, Row& row, Node& schema);
  std::string recordMeaning(const std::string& name) const;
  Node wrapRecord(const std::string& name, Form form, Node body) const;

  std::set<std::pair<std::string, std::string>> usedNotes_;
};

// The whole output: schema files and the generated blocks of the protocol
// reference, by block id ("message 7", "record prof.Plot", "messages").
struct Output {
  std::map<std::string, Node> files;
  std::vector<std::pair<std::string, std::string>> blocks;    // id, markdown
  std::vector<std::pair<std::string, std::string>> headings;  // id, heading of its section
};

Output Generate();

// Rewrites the text between the markers of `doc` (a protocol reference) with
// the blocks; blocks the document lacks are added as new sections at its end.
// An empty document gets the whole skeleton. Throws on a block the generator
// no longer makes.
std::string MergeBlocks(const std::string& doc, const Output& out);

}  // namespace schema
