#pragma once
// Decoding JSON onto existing records.
//
// The whole text is parsed first (a syntax error changes nothing); then object
// members are applied in document order, duplicates included, matching keys
// exactly and otherwise case-insensitively; unknown keys are ignored; null
// leaves texts, numbers and flags alone and makes lists and optionals absent;
// a list takes the array's length and decodes each element onto the element
// already held at that position; a fixed array decodes what is given and
// clears the rest. A value of the wrong type is skipped and reported once the
// rest of the document has been decoded (the first such error wins).
//
// Only the translation units that decode include this header: it pulls in the
// parser library.

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/json/encode.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/list.hpp"
#include "platform/mem/pages.hpp"

namespace json {

using Element = simdjson::dom::element;

// A parsed document. Keeps its parser alive (and returns it to a small pool
// afterwards) so that the elements stay valid while decoding.
class Document {
 public:
  Document();
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Parses `text` whole. The error text names what is wrong with the syntax.
  std::expected<Element, std::string> parse(std::string_view text);
  // The same, taking the text over: with kParsePadding bytes of spare
  // capacity it is parsed where it lies, without a copy.
  std::expected<Element, std::string> parse(std::string&& text);

 private:
  std::expected<Element, std::string> parsePadded(std::string_view text);
  std::unique_ptr<simdjson::dom::parser> parser_;
  std::string padded_;
};

class Decoder {
 public:
  // Records a type mismatch at the current path; only the first is kept.
  void typeError(Element got, std::string_view want);
  void pushKey(std::string_view key) { path_.push_back(key); }
  void popKey() { path_.pop_back(); }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::vector<std::string_view> path_;
  std::string error_;
};

// True when `key` from a document names the field `fieldKey` ignoring letter
// case under Unicode simple folding (field keys are plain ASCII).
bool keyEqualFold(std::string_view key, std::string_view fieldKey);

template <class T>
void decodeValue(Decoder& d, Element e, T& v);

namespace detail {

template <class T>
consteval std::string_view wantName() {
  if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_integral_v<T>)
    return "integer";
  else if constexpr (std::is_floating_point_v<T>)
    return "number";
  else if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (IsList<T>::value || IsStdVector<T>::value || IsStdArray<T>::value)
    return "array";
  else
    return "object";
}

template <class T>
void decodeInteger(Decoder& d, Element e, T& v) {
  using L = std::numeric_limits<T>;
  switch (e.type()) {
    case simdjson::dom::element_type::INT64: {
      int64_t x = e.get_int64().value_unsafe();
      if constexpr (std::is_signed_v<T>) {
        if (x < static_cast<int64_t>(L::min()) || x > static_cast<int64_t>(L::max()))
          return d.typeError(e, wantName<T>());
      } else {
        if (x < 0 || static_cast<uint64_t>(x) > static_cast<uint64_t>(L::max()))
          return d.typeError(e, wantName<T>());
      }
      v = static_cast<T>(x);
      return;
    }
    case simdjson::dom::element_type::UINT64: {
      uint64_t x = e.get_uint64().value_unsafe();
      if (x > static_cast<uint64_t>(L::max())) return d.typeError(e, wantName<T>());
      v = static_cast<T>(x);
      return;
    }
    case simdjson::dom::element_type::NULL_VALUE:
      return;
    default:
      return d.typeError(e, wantName<T>());
  }
}

template <class Seq>
void decodeIntoGrowable(Decoder& d, simdjson::dom::array arr, Seq& v) {
  std::size_t n = arr.size();
  if (v.size() > n) v.resize(n);
  v.reserve(n);
  if constexpr (std::is_arithmetic_v<typename Seq::value_type> && !std::is_same_v<typename Seq::value_type, bool>) {
    // Long number lists (lifetimes, oxygen levels) are written once, front
    // to back: map their pages in one call rather than fault them one by one.
    constexpr std::size_t kMapFrom = std::size_t{64} << 10;
    if (n * sizeof(typename Seq::value_type) >= kMapFrom)
      mem::MapForWriting(v.data() + v.size(), (n - v.size()) * sizeof(typename Seq::value_type));
  }
  std::size_t i = 0;
  for (Element el : arr) {
    if (i >= v.size()) v.emplace_back();
    if constexpr (std::is_same_v<typename Seq::value_type, bool>) {
      bool b = v[i];  // std::vector<bool> hands out proxies
      decodeValue(d, el, b);
      v[i] = b;
    } else {
      decodeValue(d, el, v[i]);
    }
    ++i;
  }
}

template <class T>
int findField(std::string_view key) {
  static constexpr auto fields = fieldsOf<T>();
  static constexpr std::size_t N = std::tuple_size_v<decltype(fields)>;
  static constexpr auto keys = std::apply(
      [](const auto&... f) { return std::array<std::string_view, N>{f.key...}; }, fields);
  for (std::size_t i = 0; i < N; ++i)
    if (keys[i] == key) return static_cast<int>(i);
  for (std::size_t i = 0; i < N; ++i)
    if (keyEqualFold(key, keys[i])) return static_cast<int>(i);
  return -1;
}

template <class T, std::size_t... I>
void decodeFieldAt(Decoder& d, Element e, T& rec, int idx, std::index_sequence<I...>) {
  static constexpr auto fields = fieldsOf<T>();
  ((static_cast<int>(I) == idx ? (decodeValue(d, e, rec.*(std::get<I>(fields).member)), 0) : 0), ...);
}

template <class T>
void decodeRecord(Decoder& d, Element e, T& rec) {
  static constexpr std::size_t N = std::tuple_size_v<decltype(fieldsOf<T>())>;
  const simdjson::dom::object obj = e.get_object().value_unsafe();
  for (auto member : obj) {
    int idx = findField<T>(member.key);
    if (idx < 0) continue;
    d.pushKey(member.key);
    decodeFieldAt(d, member.value, rec, idx, std::make_index_sequence<N>{});
    d.popKey();
  }
}

}  // namespace detail

template <class T>
void decodeValue(Decoder& d, Element e, T& v) {
  using simdjson::dom::element_type;
  const element_type type = e.type();
  if constexpr (std::is_same_v<T, bool>) {
    if (type == element_type::BOOL)
      v = e.get_bool().value_unsafe();
    else if (type != element_type::NULL_VALUE)
      d.typeError(e, "bool");
  } else if constexpr (std::is_integral_v<T>) {
    detail::decodeInteger(d, e, v);
  } else if constexpr (std::is_floating_point_v<T>) {
    switch (type) {
      case element_type::DOUBLE:
        v = static_cast<T>(e.get_double().value_unsafe());
        break;
      case element_type::INT64:
        v = static_cast<T>(e.get_int64().value_unsafe());
        break;
      case element_type::UINT64:
        v = static_cast<T>(e.get_uint64().value_unsafe());
        break;
      case element_type::NULL_VALUE:
        break;
      default:
        d.typeError(e, "number");
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (type == element_type::STRING)
      v.assign(e.get_string().value_unsafe());
    else if (type != element_type::NULL_VALUE)
      d.typeError(e, "string");
  } else if constexpr (std::is_same_v<T, Raw>) {
    v.text = simdjson::minify(e);
  } else if constexpr (detail::IsList<T>::value) {
    if (type == element_type::NULL_VALUE) {
      v.setNull();
    } else if (type == element_type::ARRAY) {
      const simdjson::dom::array arr = e.get_array().value_unsafe();
      detail::decodeIntoGrowable(d, arr, v);
      v.markPresent();
    } else {
      d.typeError(e, "array");
    }
  } else if constexpr (detail::IsStdVector<T>::value) {
    if (type == element_type::NULL_VALUE)
      v.clear();
    else if (type == element_type::ARRAY)
      detail::decodeIntoGrowable(d, simdjson::dom::array(e.get_array().value_unsafe()), v);
    else
      d.typeError(e, "array");
  } else if constexpr (detail::IsStdArray<T>::value) {
    if (type == element_type::ARRAY) {
      std::size_t i = 0;
      const simdjson::dom::array arr = e.get_array().value_unsafe();
      for (Element el : arr) {
        if (i < v.size()) decodeValue(d, el, v[i]);  // surplus elements are ignored
        ++i;
      }
      for (; i < v.size(); ++i) v[i] = typename T::value_type{};
    } else if (type != element_type::NULL_VALUE) {
      d.typeError(e, "array");
    }
  } else if constexpr (detail::IsOptional<T>::value) {
    if (type == element_type::NULL_VALUE) {
      v.reset();
    } else {
      if (!v) v.emplace();
      decodeValue(d, e, *v);
    }
  } else if constexpr (detail::IsRef<T>::value) {
    using Target = std::remove_const_t<std::remove_pointer_t<decltype(v.ptr)>>;
    if (type == element_type::NULL_VALUE) {
      v.ptr = nullptr;
    } else if (v.ptr) {
      decodeValue(d, e, *v.ptr);
    } else {
      Target scratch{};  // a cleared reference no longer reaches the stored record
      decodeValue(d, e, scratch);
    }
  } else if constexpr (Record<T>) {
    if (type == element_type::OBJECT)
      detail::decodeRecord(d, e, v);
    else if (type != element_type::NULL_VALUE)
      d.typeError(e, "object");
  } else {
    static_assert(sizeof(T) == 0, "no JSON decoding for this type");
  }
}

// Parses `text` whole and decodes it onto `out`. A syntax error leaves `out`
// untouched; a type error is reported after everything else was decoded.
template <class T>
std::expected<void, std::string> Unmarshal(std::string_view text, T& out) {
  Document doc;
  auto root = doc.parse(text);
  if (!root) return std::unexpected(root.error());
  Decoder d;
  decodeValue(d, *root, out);
  if (d.failed()) return std::unexpected(d.error());
  return {};
}

}  // namespace json
