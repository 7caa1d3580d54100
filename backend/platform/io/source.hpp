#pragma once
// Byte sources for the file readers: an open file (closed when the object
// goes away, on every way out) and a piece of memory (tests, benchmarks).

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace io {

class Source {
 public:
  virtual ~Source() = default;
  // Reads up to n bytes into buf; 0 at end of input; an error text on failure.
  virtual std::expected<std::size_t, std::string> read(char* buf, std::size_t n) = 0;
  // The number of bytes the source holds in all, when known (0 otherwise):
  // readers size their results by it.
  virtual std::size_t sizeHint() const { return 0; }
};

// A file opened for reading. Move-only; the descriptor is closed by the
// destructor.
class File : public Source {
 public:
  // The error text is the operating system's, after the path.
  static std::expected<File, std::string> OpenRead(const std::string& path);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() override;

  std::expected<std::size_t, std::string> read(char* buf, std::size_t n) override;
  std::size_t sizeHint() const override;

 private:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Reads from memory that outlives the source.
class StringSource : public Source {
 public:
  explicit StringSource(std::string_view data) : data_(data), size_(data.size()) {}
  std::expected<std::size_t, std::string> read(char* buf, std::size_t n) override;
  std::size_t sizeHint() const override { return size_; }

 private:
  std::string_view data_;
  std::size_t size_;
};

}  // namespace io
