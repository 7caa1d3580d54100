#pragma once
// Message framing on the standard streams.
//
// A message is a 16-bit little-endian index followed by one line of compact
// JSON ending in a line feed. The index is read as two raw bytes before the
// line is scanned, so an index whose byte is 0x0A frames correctly.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "platform/json/encode.hpp"

namespace core {

// A source or sink of bytes: a file descriptor in the engine, memory in tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to n bytes; 0 at end of input; an error text on failure.
  virtual std::expected<std::size_t, std::string> read(char* buf, std::size_t n) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all n bytes or fails with an error text.
  virtual std::expected<void, std::string> write(const char* buf, std::size_t n) = 0;
};

class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  std::expected<std::size_t, std::string> read(char* buf, std::size_t n) override;

 private:
  int fd_;
};

class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  std::expected<void, std::string> write(const char* buf, std::size_t n) override;

 private:
  int fd_;
};

constexpr std::size_t kStreamBufferSize = 4096;

class BufferedReader {
 public:
  explicit BufferedReader(ByteSource& src) : src_(src) {}

  // Reads exactly n bytes, waiting for them. Fails with EndOfInput when the
  // input ends first: "EOF" before the first byte, "unexpected EOF" after.
  common::Result<> readFull(char* out, std::size_t n);
  // Reads up to and including the next line feed into `line` (replacing its
  // content). Fails with EndOfInput "EOF" when the input ends first.
  common::Result<> readLine(std::string& line);

 private:
  common::Result<> fill();
  ByteSource& src_;
  char buf_[kStreamBufferSize];
  std::size_t pos_ = 0, end_ = 0;
};

// Buffers writes; a failed write is remembered and reported again by every
// later write, the way a flush failure surfaces on the next message.
class BufferedWriter {
 public:
  explicit BufferedWriter(ByteSink& sink) : sink_(sink) {}
  common::Result<> write(std::string_view data);
  common::Result<> flush();

 private:
  ByteSink& sink_;
  char buf_[kStreamBufferSize];
  std::size_t n_ = 0;
  std::unique_ptr<common::Error> err_;
};

void marshalMsgIndex(uint16_t index, char out[2]);
uint16_t parseMsgIndex(const char in[2]);

// Writes one framed message whose payload is `payload` (already encoded).
common::Result<> writeFramedMsg(BufferedWriter& w, uint16_t index, std::string_view payload);

// Encodes `msg` in full into `scratch` (emptied first; its capacity is
// reused from one reply to the next), then writes it as one framed message
// and flushes.
template <class T>
common::Result<> marshalAndWriteMsg(BufferedWriter& w, uint16_t index, const T& msg, json::Buffer& scratch) {
  scratch.clear();
  if (auto r = json::MarshalInto(scratch, msg); !r)
    return std::unexpected(common::Wrap("marshal payload", common::Error(r.error())));
  return writeFramedMsg(w, index, scratch.view());
}

template <class T>
common::Result<> marshalAndWriteMsg(BufferedWriter& w, uint16_t index, const T& msg) {
  json::Buffer payload;
  return marshalAndWriteMsg(w, index, msg, payload);
}

}  // namespace core
