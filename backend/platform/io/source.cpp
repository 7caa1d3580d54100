/*
 * Implements the file and memory byte sources; a successful read in either moves past the bytes it
 * returns, so repeated calls walk the data until one yields 0.
 */
#include "platform/io/source.hpp"

#include "platform/file/file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace io {

std::expected<File, std::string> File::OpenRead(const std::string& path) {
  auto fd = osfile::OpenFileForReading(path);
  if (!fd) return std::unexpected(path + ": " + fd.error());
  return File(*fd, path);
}

// The -1 left in `other` makes its destructor skip the close, so one descriptor has one owner.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, std::string> File::read(char* buf, std::size_t n) {
  while (true) {
    const ssize_t r = ::read(fd_, buf, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    // A signal arrived before any byte was read; nothing is lost by retrying.
    if (errno == EINTR) continue;
    return std::unexpected("read " + path_ + ": " + std::strerror(errno));
  }
}

std::size_t File::sizeHint() const {
  struct stat st {};
  // Pipes and devices give 0, as an empty file does, so 0 never proves emptiness.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return 0;
  return static_cast<std::size_t>(st.st_size);
}

std::expected<std::size_t, std::string> StringSource::read(char* buf, std::size_t n) {
  // With 5 bytes left and n = 4, successive calls return 4, 1, 0.
  const std::size_t k = std::min(n, data_.size());
  std::memcpy(buf, data_.data(), k);
  data_.remove_prefix(k);
  return k;
}

}  // namespace io
