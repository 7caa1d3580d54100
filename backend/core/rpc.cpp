/*
 * Moves framed messages over file descriptors. FdSource and FdSink wrap the system calls,
 * BufferedReader and BufferedWriter put a fixed buffer on top of them, and writeFramedMsg sends a
 * two-byte index, the payload and a newline. Errors travel as results, with end of input marked by
 * its own kind so that a caller can tell it from a failed read.
 */
#include "core/rpc.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace core {

using common::Error;
using common::ErrorKind;

std::expected<std::size_t, std::string> FdSource::read(char* buf, std::size_t n) {
  while (true) {
    const ssize_t r = ::read(fd_, buf, n);
    // May be fewer bytes than asked for, and 0 means end of input; readFull does the looping.
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno == EINTR) continue;
    return std::unexpected(std::string("read: ") + std::strerror(errno));
  }
}

std::expected<void, std::string> FdSink::write(const char* buf, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::write(fd_, buf, n);
    if (r < 0) {
      // A signal interrupted the call before anything was written, so the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      return std::unexpected(std::string("write: ") + std::strerror(errno));
    }
    // A write may take only part of the data: if 4 of 10 bytes go out, the loop continues with the
    // remaining 6.
    buf += r;
    n -= static_cast<std::size_t>(r);
  }
  return {};
}

// Overwrites the buffer from its start, so it may be called only when pos_ has reached end_;
// unread bytes would be lost.
common::Result<> BufferedReader::fill() {
  auto r = src_.read(buf_, sizeof buf_);
  if (!r) return std::unexpected(Error(r.error()));
  pos_ = 0;
  end_ = *r;
  if (end_ == 0) return std::unexpected(Error("EOF", ErrorKind::EndOfInput));
  return {};
}

common::Result<> BufferedReader::readFull(char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    if (pos_ == end_) {
      if (auto r = fill(); !r) {
        // Input that ends before the first byte is a plain "EOF"; ending partway through gets its
        // own text but keeps the EndOfInput kind.
        if (got > 0 && r.error().kind == ErrorKind::EndOfInput)
          return std::unexpected(Error("unexpected EOF", ErrorKind::EndOfInput));
        return r;
      }
    }
    const std::size_t take = std::min(n - got, end_ - pos_);
    std::memcpy(out + got, buf_ + pos_, take);
    pos_ += take;
    got += take;
  }
  return {};
}

common::Result<> BufferedReader::readLine(std::string& line) {
  line.clear();
  while (true) {
    if (pos_ == end_) {
      if (auto r = fill(); !r) return r;
    }
    const char* start = buf_ + pos_;
    const void* nl = std::memchr(start, '\n', end_ - pos_);
    if (nl) {
      // The added 1 keeps the newline in the line: "ab\n" gives a length of 3.
      const auto len = static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1;
      line.append(start, len);
      pos_ += len;
      return {};
    }
    line.append(start, end_ - pos_);
    pos_ = end_;
  }
}

common::Result<> BufferedWriter::flush() {
  // The first sink error is kept and returned by every later flush and write, so nothing is sent
  // after a gap in the stream.
  if (err_) return std::unexpected(*err_);
  if (n_ == 0) return {};
  if (auto r = sink_.write(buf_, n_); !r) {
    err_ = std::make_unique<Error>(r.error());
    return std::unexpected(*err_);
  }
  n_ = 0;
  return {};
}

common::Result<> BufferedWriter::write(std::string_view data) {
  if (err_) return std::unexpected(*err_);
  // Data that fits exactly is only buffered. With 10 bytes free and 25 arriving, 10 are copied and
  // flushed, and the other 15 go round again.
  while (data.size() > sizeof buf_ - n_) {
    if (n_ == 0) {
      // Large writes go straight through rather than through the buffer.
      if (auto r = sink_.write(data.data(), data.size()); !r) {
        err_ = std::make_unique<Error>(r.error());
        return std::unexpected(*err_);
      }
      return {};
    }
    const std::size_t take = sizeof buf_ - n_;
    std::memcpy(buf_ + n_, data.data(), take);
    n_ += take;
    data.remove_prefix(take);
    if (auto r = flush(); !r) return r;
  }
  std::memcpy(buf_ + n_, data.data(), data.size());
  n_ += data.size();
  return {};
}

void marshalMsgIndex(uint16_t index, char out[2]) {
  // Low byte first: index 258 (0x0102) is sent as 2, then 1.
  out[0] = static_cast<char>(index & 0xFF);
  out[1] = static_cast<char>(index >> 8);
}

uint16_t parseMsgIndex(const char in[2]) {
  // The casts keep a byte of 0x80 or more from being sign-extended where char is signed.
  return static_cast<uint16_t>(static_cast<unsigned char>(in[0]) |
                               (static_cast<unsigned char>(in[1]) << 8));
}

// Index 10 has a low byte equal to the newline, so a reader has to take the two index bytes by
// count before it looks for the delimiter.
common::Result<> writeFramedMsg(BufferedWriter& w, uint16_t index, std::string_view payload) {
  char idx[2];
  marshalMsgIndex(index, idx);
  if (auto r = w.write(std::string_view(idx, 2)); !r)
    return std::unexpected(common::Wrap("write message index", r.error()));
  if (auto r = w.write(payload); !r)
    return std::unexpected(common::Wrap("write message payload", r.error()));
  if (auto r = w.write("\n"); !r)
    return std::unexpected(common::Wrap("write message delimiter", r.error()));
  (void)w.flush();  // a failed flush surfaces on the next message's first write
  return {};
}

}  // namespace core
