#pragma once
// Field lists: a record declares its JSON members once, in order, and the
// generic encoder and decoder walk that list.
//
//   struct Window { std::string Label, Start, End; };
//   QDP_JSON_FIELDS(Window, QDP_F("label", Label), QDP_F("start", Start), QDP_F("end", End))
//
// The macro defines `jsonFields(std::type_identity<Window>)` in the record's
// namespace, found by argument-dependent lookup.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace json {

template <class MemberPtr>
struct Field {
  std::string_view key;
  MemberPtr member;
};

template <class C, class T>
constexpr Field<T C::*> field(std::string_view key, T C::*member) {
  return Field<T C::*>{key, member};
}

template <class T>
concept Record = requires { jsonFields(std::type_identity<T>{}); };

template <class T>
constexpr auto fieldsOf() {
  return jsonFields(std::type_identity<T>{});
}

// Raw JSON text kept undecoded (for envelopes whose payload is checked later).
// An empty text stands for an absent value and encodes as null.
struct Raw {
  std::string text;
  bool operator==(const Raw&) const = default;
};

// A reference into a record held elsewhere (the request records that decode
// straight into the stored profile). Null on the wire clears the reference and
// leaves the target alone; an absent reference encodes as null.
template <class T>
struct Ref {
  T* ptr = nullptr;
};

}  // namespace json

#define QDP_JSON_FIELDS(Type, ...)                                          \
  [[maybe_unused]] inline constexpr auto jsonFields(std::type_identity<Type>) { \
    using Self = Type;                                                      \
    return std::make_tuple(__VA_ARGS__);                                    \
  }
#define QDP_F(key, member) ::json::field(key, &Self::member)
