/*
 * Runs the engine as a child process with its standard streams on pipes and exchanges frames of
 * two index bytes, a payload and a line feed. Output gathers in a buffer that outlives each read,
 * so bytes past one reply wait for the next. Error output is collected during the wait for exit,
 * which closes the input first, so sending must be done by then.
 */
#include "support/engine_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace testing_support {

// The low index byte goes first: 258 becomes 02 01.
std::string frame(uint16_t index, std::string_view payload) {
  std::string s;
  s.push_back(static_cast<char>(index & 0xFF));
  s.push_back(static_cast<char>(index >> 8));
  s.append(payload);
  s.push_back('\n');
  return s;
}

EngineProcess::EngineProcess(const std::string& path, void (*inChild)()) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe failed");
  // Writing to an engine that has exited then fails with EPIPE, which sendRaw throws, instead of
  // killing the whole test process.
  signal(SIGPIPE, SIG_IGN);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // A write end of the input pipe left open in the child would keep it from ever seeing end of
    // input.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    if (inChild) inChild();
    execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
  err_ = errPipe[0];
  // Lets the drain loops in closeAndWait stop at an empty pipe instead of blocking while the
  // engine still runs.
  fcntl(err_, F_SETFL, O_NONBLOCK);
}

EngineProcess::~EngineProcess() {
  if (in_ >= 0) close(in_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

void EngineProcess::sendRaw(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(in_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("write to engine failed: ") + strerror(errno));
    }
    // A pipe may take only part of the bytes; the loop sends the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void EngineProcess::send(uint16_t index, std::string_view payload) { sendRaw(frame(index, payload)); }

bool EngineProcess::fillMore(int timeoutMs) {
  pollfd pfd{out_, POLLIN, 0};
  if (poll(&pfd, 1, timeoutMs) <= 0) return false;
  char tmp[65536];
  ssize_t r = ::read(out_, tmp, sizeof tmp);
  if (r <= 0) return false;
  buf_.append(tmp, static_cast<std::size_t>(r));
  return true;
}

std::optional<Reply> EngineProcess::read(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto left = [&] {
    return static_cast<int>(std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  deadline - std::chrono::steady_clock::now()).count()));
  };
  while (buf_.size() < 2)
    if (!fillMore(left())) return std::nullopt;
  // The search skips the index bytes, as one may equal a line feed: index 10 arrives as 0A 00.
  std::size_t searched = 2;
  while (true) {
    const auto nl = buf_.find('\n', searched);
    if (nl != std::string::npos) {
      Reply r;
      r.index = static_cast<uint16_t>(static_cast<unsigned char>(buf_[0]) |
                                      (static_cast<unsigned char>(buf_[1]) << 8));
      r.payload = buf_.substr(2, nl - 2);
      buf_.erase(0, nl + 1);
      return r;
    }
    // The bytes held so far have no line feed, so only new ones are searched.
    searched = buf_.size();
    if (!fillMore(left())) return std::nullopt;
  }
}

std::optional<Reply> EngineProcess::call(uint16_t index, std::string_view payload) {
  send(index, payload);
  return read();
}

bool EngineProcess::outputIdle(int timeoutMs) {
  if (!buf_.empty()) return false;
  return !fillMore(timeoutMs);
}

int EngineProcess::closeAndWait(int timeoutMs) {
  if (in_ >= 0) {
    close(in_);
    in_ = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (true) {
    char tmp[4096];
    ssize_t r;
    while ((r = ::read(err_, tmp, sizeof tmp)) > 0) stderr_.append(tmp, static_cast<std::size_t>(r));
    pid_t w = waitpid(pid_, &status, WNOHANG);
    if (w == pid_) {
      while ((r = ::read(err_, tmp, sizeof tmp)) > 0) stderr_.append(tmp, static_cast<std::size_t>(r));
      // The child is reaped, so the destructor must not signal or wait for this id again.
      pid_ = -1;
      // Death by signal maps to 128 plus its number: SIGKILL, 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    usleep(2000);
  }
}

}  // namespace testing_support
