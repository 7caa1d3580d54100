#pragma once
// Drives the real engine binary over pipes, speaking the framed protocol.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace testing_support {

struct Reply {
  uint16_t index = 0;
  std::string payload;  // without the final line feed
};

class EngineProcess {
 public:
  EngineProcess() : EngineProcess(nullptr) {}
  // `inChild` runs in the child between fork and exec (limits, identity);
  // it must only make async-signal-safe calls.
  explicit EngineProcess(void (*inChild)()) : EngineProcess(QDP_ENGINE_PATH, inChild) {}
  // Runs the engine binary at `path` instead of the one just built.
  EngineProcess(const std::string& path, void (*inChild)());
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  // Writes raw bytes to the engine's standard input.
  void sendRaw(std::string_view bytes);
  // Writes one framed request: index, payload, line feed.
  void send(uint16_t index, std::string_view payload);
  // Reads one framed reply; nullopt if the engine closed its output or
  // nothing arrived within the timeout.
  std::optional<Reply> read(int timeoutMs = 20000);
  // Sends a request and reads its reply.
  std::optional<Reply> call(uint16_t index, std::string_view payload);
  // Closes standard input and waits for the exit status (-1 on timeout).
  int closeAndWait(int timeoutMs = 20000);
  // Everything the engine wrote to standard error (after closeAndWait).
  const std::string& stderrText() const { return stderr_; }
  // The engine's process id, for signals.
  pid_t pid() const { return pid_; }
  // Whether any further output arrives within the timeout.
  bool outputIdle(int timeoutMs = 300);

 private:
  bool fillMore(int timeoutMs);
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string buf_;
  std::string stderr_;
};

// The frame of a request: two index bytes, the payload and a line feed.
std::string frame(uint16_t index, std::string_view payload);

}  // namespace testing_support
