#pragma once
// Compact JSON encoding of records, lists and scalars.
//
// Rules: fields in record order under their keys; an absent list, optional or
// reference is null, an empty list []; reals in the shortest form that reads
// back, plain decimal unless the magnitude is below 1e-6 or at least 1e21; a
// NaN or an infinity makes the whole encoding fail; texts escape <, >, &,
// U+2028, U+2029 and control characters, and replace invalid UTF-8 by U+FFFD.

#include <array>
#include <cstring>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/json/fields.hpp"
#include "platform/json/list.hpp"

namespace json {

// A growable byte buffer on malloc/realloc: large buffers grow in place
// (without copying or zero-filling), and the text can be written out straight
// from it, which a std::string would make us copy first.
// Spare capacity after a text that lets Document::parse take the text over
// instead of copying it (the parser reads a little past the end). Here so
// that code producing such texts need not pull in the parser's header.
inline constexpr std::size_t kParsePadding = 64;

class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer(Buffer&& o) noexcept : p_(o.p_), len_(o.len_), cap_(o.cap_) { o.p_ = nullptr, o.len_ = o.cap_ = 0; }
  ~Buffer();

  std::string_view view() const { return {p_ ? p_ : "", len_}; }
  std::size_t size() const { return len_; }
  std::size_t capacity() const { return cap_; }
  void clear() { len_ = 0; }
  // Gives the memory back.
  void release() {
    Buffer none;
    std::swap(p_, none.p_), std::swap(len_, none.len_), std::swap(cap_, none.cap_);
  }

  // At least n writable bytes at the current end; advance with commit().
  char* room(std::size_t n) {
    if (cap_ - len_ < n) grow(n);
    return p_ + len_;
  }
  void commit(const char* end) { len_ = static_cast<std::size_t>(end - p_); }

 private:
  void grow(std::size_t n);
  char* p_ = nullptr;
  std::size_t len_ = 0, cap_ = 0;
};

// Writes JSON pieces into a Buffer and remembers the first failure. The hot
// paths (numbers, keys) write fixed-size blocks straight into the buffer.
class Writer {
 public:
  explicit Writer(Buffer& out) : out_(out) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void null() { raw("null"); }
  void boolean(bool b) { raw(b ? std::string_view("true") : std::string_view("false")); }
  void integer(int64_t v);
  void unsignedInteger(uint64_t v);
  void real(double v);  // records a failure for NaN and infinities
  void string(std::string_view s);
  void raw(std::string_view s) {
    char* p = out_.room(s.size());
    std::memcpy(p, s.data(), s.size());
    out_.commit(p + s.size());
  }
  void put(char c) {
    char* p = out_.room(1);
    *p = c;
    out_.commit(p + 1);
  }

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  void fail(std::string msg) {
    if (error_.empty()) error_ = std::move(msg);
  }

 private:
  Buffer& out_;
  std::string error_;
};

// Appends the JSON form of a real (shortest round trip) to `out`; false for
// NaN and infinities, which have no JSON form.
bool appendReal(std::string& out, double v);
// Appends a quoted, escaped JSON string.
void appendString(std::string& out, std::string_view s);

template <class T>
void encodeValue(Writer& w, const T& v);

namespace detail {
template <class T>
struct IsStdVector : std::false_type {};
template <class T, class A>
struct IsStdVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStdArray : std::false_type {};
template <class T, std::size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<List<T>> : std::true_type {};
template <class T>
struct IsRef : std::false_type {};
template <class T>
struct IsRef<Ref<T>> : std::true_type {};

template <class Seq>
void encodeSequence(Writer& w, const Seq& seq) {
  w.put('[');
  bool first = true;
  for (const auto& e : seq) {
    if (!first) w.put(',');
    first = false;
    encodeValue(w, e);
  }
  w.put(']');
}

template <class F, class T>
void encodeMember(Writer& w, const F& f, const T& rec, bool& first) {
  if (!first) w.put(',');
  first = false;
  w.put('"');
  w.raw(f.key);  // keys are plain ASCII, nothing to escape
  w.put('"');
  w.put(':');
  encodeValue(w, rec.*(f.member));
}

template <class T>
void encodeRecord(Writer& w, const T& rec) {
  w.put('{');
  bool first = true;
  std::apply([&](const auto&... f) { (encodeMember(w, f, rec, first), ...); }, fieldsOf<T>());
  w.put('}');
}
}  // namespace detail

template <class T>
void encodeValue(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.integer(static_cast<int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    w.unsignedInteger(static_cast<uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    w.real(static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, Raw>) {
    if (v.text.empty())
      w.null();
    else
      w.raw(v.text);
  } else if constexpr (detail::IsList<T>::value) {
    if (v.isNull())
      w.null();
    else
      detail::encodeSequence(w, v);
  } else if constexpr (detail::IsStdVector<T>::value || detail::IsStdArray<T>::value) {
    detail::encodeSequence(w, v);
  } else if constexpr (detail::IsOptional<T>::value) {
    if (v)
      encodeValue(w, *v);
    else
      w.null();
  } else if constexpr (detail::IsRef<T>::value) {
    if (v.ptr)
      encodeValue(w, *v.ptr);
    else
      w.null();
  } else if constexpr (std::is_pointer_v<T>) {
    if (v)
      encodeValue(w, *v);
    else
      w.null();
  } else if constexpr (Record<T>) {
    detail::encodeRecord(w, v);
  } else {
    static_assert(sizeof(T) == 0, "no JSON encoding for this type");
  }
}

// Encodes `v` compactly into `out` (after what it holds). On failure `out`
// holds a partial text that callers drop.
template <class T>
std::expected<void, std::string> MarshalInto(Buffer& out, const T& v) {
  Writer w(out);
  encodeValue(w, v);
  if (w.failed()) return std::unexpected(w.error());
  return {};
}

// Encodes `v` compactly, appending to `out`; on failure `out` is unchanged.
template <class T>
std::expected<void, std::string> MarshalAppend(std::string& out, const T& v) {
  Buffer buf;
  if (auto r = MarshalInto(buf, v); !r) return r;
  out.append(buf.view());
  return {};
}

template <class T>
std::expected<std::string, std::string> Marshal(const T& v) {
  std::string out;
  if (auto r = MarshalAppend(out, v); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace json
