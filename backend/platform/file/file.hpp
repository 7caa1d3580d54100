#pragma once
// Whole-file reads and atomic whole-file writes.
//
// A write never leaves the target half-written: the bytes go to a temporary
// file in the target's folder, which is flushed to disk and then renamed over
// the target. On any failure the temporary is removed and the old file, if
// there was one, stays as it was.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace osfile {

struct WriteError {
  enum class Stage {
    Create,  // the temporary file could not be made
    Write,   // writing, flushing or renaming it into place failed
  };
  Stage stage = Stage::Create;
  std::string text;  // the operating system's description, naming the path
};

// Writes `data` as the whole content of `path`. A new file gets the mode
// 0666 less the process's mask; a replaced file keeps its mode.
std::expected<void, WriteError> WriteFileAtomic(const std::string& path, std::string_view data);

// The same, for a file produced in pieces: `produce` hands each piece to
// `write`, which returns false when the write failed (produce should then
// stop and return false). A producer that fails without a failed write
// reports its own `reason`, which the error text carries.
using PieceWriter = std::function<bool(std::string_view)>;
std::expected<void, WriteError> WriteFileAtomicPieces(const std::string& path,
                                                      const std::function<bool(const PieceWriter& write,
                                                                               std::string& reason)>& produce);

// Opens a file for reading. A pipe, socket or device is refused before a
// byte is read ("not a regular file"): it could block the engine for good or
// never end. A folder opens; reading it fails with "Is a directory". The
// error is the reason alone; callers put the operation and path in front.
std::expected<int, std::string> OpenFileForReading(const std::string& path);

// Reads the whole file; a file larger than `maxBytes` is refused without
// reading it. At least `spare` bytes of capacity follow the text.
std::expected<std::string, std::string> ReadWholeFile(const std::string& path, uint64_t maxBytes,
                                                       std::size_t spare = 0);

}  // namespace osfile
