#pragma once
// In-memory byte streams for driving an Engine inside the test process.

#include <algorithm>
#include <cstring>
#include <string>

#include "core/rpc.hpp"

namespace testing_support {

// Hands out its bytes `chunk` at a time, so that frames cross read boundaries.
class MemorySource : public core::ByteSource {
 public:
  explicit MemorySource(std::string data, std::size_t chunk = 4096) : data_(std::move(data)), chunk_(chunk) {}
  std::expected<std::size_t, std::string> read(char* buf, std::size_t n) override {
    const std::size_t take = std::min({n, chunk_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, take);
    pos_ += take;
    return take;
  }

 private:
  std::string data_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

// Collects what is written; fails every write once `failAfter` bytes went in.
class MemorySink : public core::ByteSink {
 public:
  explicit MemorySink(std::size_t failAfter = static_cast<std::size_t>(-1)) : failAfter_(failAfter) {}
  std::expected<void, std::string> write(const char* buf, std::size_t n) override {
    ++writes;
    if (data.size() + n > failAfter_) return std::unexpected(std::string("sink is closed"));
    data.append(buf, n);
    return {};
  }
  std::string data;
  int writes = 0;

 private:
  std::size_t failAfter_;
};

}  // namespace testing_support
