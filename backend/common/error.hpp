#pragma once
// Errors are values. An Error carries its full text (outermost context first),
// optionally the cause it wraps, and a kind for the few callers that must tell
// one failure from another.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace common {

enum class ErrorKind {
  Generic,
  EndOfInput,     // a stream ended where more was expected
  SheetNotFound,  // a workbook has no sheet of the asked name
};

struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::Generic;
  std::shared_ptr<const Error> cause;

  Error() = default;
  explicit Error(std::string t, ErrorKind k = ErrorKind::Generic) : text(std::move(t)), kind(k) {}

  const std::string& message() const { return text; }
  // Whether this error or any error it wraps has the kind.
  bool is(ErrorKind k) const {
    for (const Error* e = this; e; e = e->cause.get())
      if (e->kind == k) return true;
    return false;
  }
};

// "context: cause", the cause kept as the wrapped error.
Error Wrap(std::string_view context, Error cause);

// No error stays no error; with an empty message the cause's text alone.
std::expected<void, Error> WrapIfErrorNonNil(std::string_view message,
                                             const std::expected<void, Error>& err);
Error WrapIfErrorNonNil(std::string_view message, Error err);

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

// An error about one named input. Its text is "component: cause"; nested
// input errors build the path from the outermost record to the field.
struct InputError {
  std::string Component;
  Error Err;

  std::string text() const { return Component + ": " + Err.text; }
  Error toError() const;
  operator Error() const { return toError(); }  // NOLINT(google-explicit-constructor)
};

InputError NewInputError(std::string component, Error cause);
InputError NewInputError(std::string component, const InputError& cause);
InputError NewInputNotNumericError(std::string component, std::string_view input);
InputError NewInputLessThanError(std::string component, std::string_view input,
                                 std::string_view lowerBound);
InputError NewInputLessOrEqualError(std::string component, std::string_view input,
                                    std::string_view lowerBound);
InputError NewInputLessOrEqualThanError(std::string component, std::string_view input,
                                        std::string_view lowerBound);
InputError NewInputGreaterThanError(std::string component, std::string_view input,
                                    std::string_view upperBound);
InputError NewInputGreaterOrEqualThanError(std::string component, std::string_view input,
                                           std::string_view upperBound);
InputError NewInputNoMatchError(std::string component, std::string_view input,
                                const std::vector<std::string>& accepted);

}  // namespace common
