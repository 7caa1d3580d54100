// qdp-engine: the computation engine of the data processor. It is started by
// the front end as a child process and speaks framed JSON messages on its
// standard input and output until its input ends.

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "core/engine.hpp"

int main() {
  // A front end that goes away must surface as a write error, not a signal.
  std::signal(SIGPIPE, SIG_IGN);

  core::FdSource in(STDIN_FILENO);
  core::FdSink out(STDOUT_FILENO);
  auto engine = core::NewEngine(in, out);
  while (true) {
    core::ParseResult r = engine->ParseNextMsg();
    if (r.err) {
      std::fprintf(stderr, "qdp-engine: %s\n", r.err->text.c_str());
      return 2;
    }
    if (r.stop) return 0;
  }
}
