/*
 * Runs the engine's request loop one step at a time. Each step reads a two-byte index and one line
 * of payload, finds the handler in a table indexed by that number, and calls it on the engine.
 * Handlers write their own replies, while an error they return is turned into a system error reply
 * here. The caller repeats ParseNextMsg until it reports stop.
 */
#include "core/engine.hpp"

#include <array>
#include <fmt/format.h>

namespace core {

using common::Error;

namespace {

// Both members default to null, which is how a slot without a request is recognised.
struct Route {
  const char* context = nullptr;
  Engine::Handler handler = nullptr;
};

constexpr std::size_t kMaxIndex = kMaxRequestIndex;

// Indexes 2 to 38 are requests; an entry without a handler is answered like
// any index that matches nothing.
constexpr std::array<Route, kMaxIndex + 1> makeRoutes() {
  // The extra slot lets a request index address the table directly: 39 slots cover 0 to 38, and 0
  // and 1 stay null.
  std::array<Route, kMaxIndex + 1> t{};
  t[2] = {"set exp info", &Engine::handleSetExpInfoRequest};
  t[3] = {"get exp info", &Engine::handleGetExpInfoRequest};
  t[4] = {"compute exp info", &Engine::handleComputeExpInfoRequest};
  t[5] = {"set ocr ui configs", &Engine::handleSetOCRUIConfigsRequest};
  t[6] = {"get ocr ui configs", &Engine::handleGetOCRUIConfigsRequest};
  t[7] = {"load lifetime", &Engine::handleLoadLifetimeRequest};
  t[8] = {"get lifetime", &Engine::handleGetLifetimeRequest};
  t[9] = {"set lifetime info", &Engine::handleSetLifetimeInfoRequest};
  t[10] = {"get lifetime info", &Engine::handleGetLifetimeInfoRequest};
  t[11] = {"compute ocr analysis", &Engine::handleComputeOCRAnalysisRequest};
  t[12] = {"get replicate groups channel selection names", &Engine::handleGetReplicateGroupsChannelSelectionNames};
  t[13] = {"load concentration", &Engine::handleLoadConcentrationRequest};
  t[14] = {"get concentration", &Engine::handleGetConcentrationRequest};
  t[15] = {"set conc info", &Engine::handleSetConcInfoRequest};
  t[16] = {"get conc info", &Engine::handleGetConcInfoRequest};
  t[17] = {"compute psr analysis", &Engine::handleComputePSRAnalysisRequest};
  t[18] = {"set plot", &Engine::handleSetPlotRequest};
  t[19] = {"get plot", &Engine::handleGetPlotRequest};
  t[20] = {"compute plot", &Engine::handleComputePlotRequest};
  t[21] = {"set combined plot", &Engine::handleSetCombinedPlotRequest};
  t[22] = {"get combined plot", &Engine::handleGetCombinedPlotRequest};
  t[23] = {"compute combined plot", &Engine::handleComputeCombinedPlotRequest};
  t[24] = {"export plot as xlsx", &Engine::handleExportPlotAsXLSXRequest};
  t[25] = {"meta load iaf", &Engine::handleMetaLoadIAFRequest};
  t[26] = {"meta remove iaf", &Engine::handleMetaRemoveIAFRequest};
  t[27] = {"meta export iaf", &Engine::handleMetaExportIAFRequest};
  t[28] = {"meta set info", &Engine::handleMetaSetInfoRequest};
  t[29] = {"meta get info", &Engine::handleMetaGetInfoRequest};
  t[30] = {"set meta ocr ui configs", &Engine::handleSetMetaOCRUIConfigsRequest};
  t[31] = {"get meta ocr ui configs", &Engine::handleGetMetaOCRUIConfigsRequest};
  t[32] = {"meta compute analysis", &Engine::handleMetaComputeRequest};
  t[33] = {"load qvrk", &Engine::handleLoadQVRKRequest};
  t[34] = {"load eif", &Engine::handleLoadEIFRequest};
  t[35] = {"load iaf", &Engine::handleLoadIAFRequest};
  t[36] = {"export IAF", &Engine::handleExportIAFRequest};
  t[37] = {"load maf", &Engine::handleLoadMAFRequest};
  t[38] = {"export MAF", &Engine::handleExportMAFRequest};
  return t;
}
// Evaluated at compile time, so an entry written past kMaxRequestIndex breaks the build instead of
// memory.
constexpr auto kRoutes = makeRoutes();

}  // namespace

// The view refers to a string literal and so never expires. Indexes 0, 1 and 39 all give an empty
// view.
std::string_view RequestContext(uint16_t index) {
  if (index >= kRoutes.size() || !kRoutes[index].context) return {};
  return kRoutes[index].context;
}

std::unique_ptr<Engine> NewEngine(ByteSource& in, ByteSink& out) { return std::make_unique<Engine>(in, out); }

ParseResult Engine::ParseNextMsg() {
  char idx[2];
  if (auto r = c.r.readFull(idx, 2); !r) {
    const Error& e = r.error();
    // Only the exact text "EOF" is an orderly end and stops without an error. An EndOfInput error
    // with any other text is reported as a failure.
    if (e.kind == common::ErrorKind::EndOfInput && e.text == "EOF") return {true, std::nullopt};
    return {true, common::Wrap("parse message index", e)};
  }
  const uint16_t index = parseMsgIndex(idx);

  // Without a complete line the start of the next request is unknown, so this stops the engine.
  if (auto r = c.r.readLine(line_); !r) return {true, common::Wrap("parse message", r.error())};

  std::optional<Error> dispatchErr;
  if (index < kRoutes.size() && kRoutes[index].handler) {
    const Route& route = kRoutes[index];
    // The handler gets a view into line_, which is overwritten by the next request, so it must
    // copy whatever it keeps. Its error is held back until the buffers have been trimmed.
    if (auto r = (this->*route.handler)(index, line_); !r)
      dispatchErr = common::WrapIfErrorNonNil(route.context, r.error());
  } else {
    dispatchErr = Error(fmt::format("no message index ({}) matched", index));
  }

  // A large request leaves a large buffer behind; give it back.
  if (line_.capacity() > (std::size_t{1} << 20)) std::string().swap(line_);
  // Runs after the handler has finished with the buffer. Up to 16 MiB stays allocated for the next
  // reply.
  if (reply_.capacity() > (std::size_t{16} << 20)) reply_.release();

  if (dispatchErr) {
    // Sent under index 1, not the request's own, so the context in the text is what names the
    // failed request. The engine carries on afterwards unless this write fails.
    if (auto w = marshalAndWriteMsg(c.w, kSystemErrorIndex, SystemErrorReply{dispatchErr->text}); !w)
      return {true, w.error()};
  }
  return {false, std::nullopt};
}

}  // namespace core
