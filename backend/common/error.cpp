/*
 * Turns failures into error values whose text already holds the whole path of contexts, so a
 * message can be shown without walking the causes. Each wrapping step builds a new outer Error and
 * keeps the previous one behind a shared pointer. Input errors stay split into component and cause
 * until toError joins them, which is how nested records add their names one level at a time. The
 * comparison constructors all go through relation, so their wording stays uniform.
 */
#include "common/error.hpp"

#include "common/format.hpp"
#include "common/text.hpp"

namespace common {

// The outer error keeps the Generic kind; the cause's own kind is still found because is() walks
// the chain.
Error Wrap(std::string_view context, Error cause) {
  Error e;
  e.text.reserve(context.size() + 2 + cause.text.size());
  e.text.append(context);
  e.text.append(": ");
  e.text.append(cause.text);
  // Must follow the appends: moving the cause earlier would empty the text they copy.
  e.cause = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error WrapIfErrorNonNil(std::string_view message, Error err) {
  if (message.empty()) {
    Error e(err.text);
    e.cause = std::make_shared<const Error>(std::move(err));
    return e;
  }
  return Wrap(message, std::move(err));
}

std::expected<void, Error> WrapIfErrorNonNil(std::string_view message,
                                             const std::expected<void, Error>& err) {
  // Success returns here, since error() may be read only when the result holds an error.
  if (err) return {};
  return std::unexpected(WrapIfErrorNonNil(message, err.error()));
}

Error InputError::toError() const {
  Error e(text());
  e.cause = std::make_shared<const Error>(Err);
  return e;
}

InputError NewInputError(std::string component, Error cause) {
  return InputError{std::move(component), std::move(cause)};
}

// Flattening the inner error first builds the path: component "Tank" around "Volume: input "x" is
// not numeric" reads "Tank: Volume: input "x" is not numeric".
InputError NewInputError(std::string component, const InputError& cause) {
  return InputError{std::move(component), cause.toError()};
}

namespace {
// Only the input is quoted, the bound goes in verbatim: "-1", "<" and "0" give: input "-1" < 0.
InputError relation(std::string component, std::string_view input, std::string_view rel,
                    std::string_view bound) {
  std::string msg = "input ";
  AppendQuoted(msg, input);
  msg.push_back(' ');
  msg.append(rel);
  msg.push_back(' ');
  msg.append(bound);
  return InputError{std::move(component), Error(std::move(msg))};
}
}  // namespace

InputError NewInputNotNumericError(std::string component, std::string_view input) {
  return InputError{std::move(component), Error("input " + Quote(input) + " is not numeric")};
}

InputError NewInputLessThanError(std::string component, std::string_view input,
                                 std::string_view lowerBound) {
  return relation(std::move(component), input, "<", lowerBound);
}

InputError NewInputLessOrEqualError(std::string component, std::string_view input,
                                    std::string_view lowerBound) {
  return relation(std::move(component), input, "\u2264", lowerBound);
}

InputError NewInputLessOrEqualThanError(std::string component, std::string_view input,
                                        std::string_view lowerBound) {
  return relation(std::move(component), input, "\u2264", lowerBound);
}

InputError NewInputGreaterThanError(std::string component, std::string_view input,
                                    std::string_view upperBound) {
  return relation(std::move(component), input, ">", upperBound);
}

InputError NewInputGreaterOrEqualThanError(std::string component, std::string_view input,
                                           std::string_view upperBound) {
  return relation(std::move(component), input, "\u2265", upperBound);
}

InputError NewInputNoMatchError(std::string component, std::string_view input,
                                const std::vector<std::string>& accepted) {
  return InputError{std::move(component),
                    Error("input " + Quote(input) + " has no match in " + FormatStringSlice(accepted))};
}

}  // namespace common
