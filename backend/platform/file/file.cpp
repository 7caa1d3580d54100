#include "platform/file/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace osfile {

namespace {

std::string osError(std::string_view op, const std::string& path, int err) {
  std::string s(op);
  s.push_back(' ');
  s.append(path);
  s.append(": ");
  s.append(std::strerror(err));
  return s;
}

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

mode_t currentUmask() {
  const mode_t m = umask(0);
  umask(m);
  return m;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<void, WriteError> WriteFileAtomic(const std::string& path, std::string_view data) {
  return WriteFileAtomicPieces(path, [&](const PieceWriter& write, std::string&) { return write(data); });
}

std::expected<void, WriteError> WriteFileAtomicPieces(const std::string& path,
                                                      const std::function<bool(const PieceWriter& write,
                                                                               std::string& reason)>& produce) {
  using Stage = WriteError::Stage;
  if (path.empty()) return std::unexpected(WriteError{Stage::Create, "open : " + std::string(std::strerror(ENOENT))});

  // The target's own mode survives a replacement; a new file gets what
  // creating it would have given.
  mode_t mode = 0666 & ~currentUmask();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(WriteError{Stage::Create, osError("open", path, EISDIR)});
    // Renaming needs write permission on the folder only; a file its owner
    // made read-only is refused as writing into it would be.
    if (::access(path.c_str(), W_OK) != 0 && errno == EACCES)
      return std::unexpected(WriteError{Stage::Create, osError("open", path, EACCES)});
    mode = st.st_mode & 07777;
  }

  // A short name in the same folder keeps the rename on one file system and
  // stays within the name-length limit even when the target's name does not
  // leave room for a suffix.
  std::string tmp = folderOf(path) + "/.qdp-save-XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return std::unexpected(WriteError{Stage::Create, osError("open", path, errno)});

  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(WriteError{Stage::Write, osError("write", path, err)});
  };
  if (::fchmod(fd, mode) != 0) return fail(errno);
  int writeErr = 0;
  std::string reason;
  const bool produced = produce(
      [&](std::string_view piece) {
        if (writeErr) return false;
        if (!writeAll(fd, piece)) writeErr = errno ? errno : EIO;
        return writeErr == 0;
      },
      reason);
  if (writeErr) return fail(writeErr);
  if (!produced) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(WriteError{Stage::Write, "write " + path + ": " + (reason.empty() ? "failed" : reason)});
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(WriteError{Stage::Write, osError("write", path, err)});
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(WriteError{Stage::Write, osError("rename", path, err)});
  }
  // The rename lives in the folder: flushing it makes the new file survive a
  // power cut, not only a crash. The file is in place either way, so a
  // folder that cannot be flushed (some file systems refuse) is no failure.
  if (const int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<int, std::string> OpenFileForReading(const std::string& path) {
  // Without O_NONBLOCK, opening a pipe waits for a writer that may never come.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st {};
  std::string reason;
  if (::fstat(fd, &st) != 0)
    reason = std::strerror(errno);
  else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    reason = "not a regular file";
  else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    reason = std::strerror(errno);
  if (!reason.empty()) {
    ::close(fd);
    return std::unexpected(std::move(reason));
  }
  return fd;
}

std::expected<std::string, std::string> ReadWholeFile(const std::string& path, uint64_t maxBytes, std::size_t spare) {
  auto opened = OpenFileForReading(path);
  if (!opened) return std::unexpected("open " + path + ": " + opened.error());
  const int fd = *opened;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(osError("stat", path, err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(osError("read", path, EISDIR));
  }
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return std::unexpected("read " + path + ": file of " + std::to_string(st.st_size) +
                           " bytes exceeds the limit of " + std::to_string(maxBytes) + " bytes");
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size) + spare);
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (true) {
    if (got == out.size()) {
      // The file may have grown since it was measured; keep reading, within
      // the limit.
      if (out.size() >= maxBytes) {
        char probe;
        const ssize_t n = ::read(fd, &probe, 1);
        if (n == 0) break;
        ::close(fd);
        return std::unexpected("read " + path + ": file exceeds the limit of " + std::to_string(maxBytes) +
                               " bytes");
      }
      out.resize(std::min<uint64_t>(maxBytes, out.size() + 65536));
    }
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(osError("read", path, err));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  if (out.capacity() - got < spare) out.reserve(got + spare);
  return out;
}

}  // namespace osfile
