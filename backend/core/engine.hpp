#pragma once
// The engine: owns the profile, the intermediate record and the two buffered
// streams, reads one request at a time, dispatches it by its index and
// answers it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "common/error.hpp"
#include "core/rpc.hpp"
#include "intr/intermediate.hpp"
#include "prof/profile.hpp"

namespace core {

struct connection {
  BufferedReader r;
  BufferedWriter w;
};

// The reply to a failed request, always sent with index 1.
struct SystemErrorReply {
  std::string Err;
};
QDP_JSON_FIELDS(SystemErrorReply, QDP_F("err", Err))

constexpr uint16_t kSystemErrorIndex = 1;

// The highest request index, and the name of each request as its failures
// quote it ("load lifetime: ..."); empty for an index without a handler.
// The schema generator reads the same table, so the documented names are the
// ones the engine uses.
constexpr uint16_t kMaxRequestIndex = 38;
std::string_view RequestContext(uint16_t index);

struct ParseResult {
  bool stop = false;
  std::optional<common::Error> err;
};

class Engine {
 public:
  Engine(ByteSource& in, ByteSink& out) : c{BufferedReader(in), BufferedWriter(out)} {}

  // Reads one request, dispatches it and, if its handler failed, writes the
  // system error reply. `stop` is set at the end of input; an error means the
  // engine cannot go on (broken framing or an unwritable reply).
  ParseResult ParseNextMsg();

  // Encodes and writes one reply on the engine's own writer.
  template <class T>
  common::Result<> writeMsg(uint16_t index, const T& msg) {
    return marshalAndWriteMsg(c.w, index, msg, reply_);
  }

  prof::Profile p;
  intr::Intermediate ir;
  connection c;

  // Handlers, one per request index; each family lives in its own file.
  using Handler = common::Result<> (Engine::*)(uint16_t index, std::string_view payload);

  // experiment information
  common::Result<> handleSetExpInfoRequest(uint16_t index, std::string_view payload);
  common::Result<> handleGetExpInfoRequest(uint16_t index, std::string_view payload);
  common::Result<> handleComputeExpInfoRequest(uint16_t index, std::string_view payload);

  // OCR analysis: display switches, lifetime file, lifetime settings, compute
  common::Result<> handleSetOCRUIConfigsRequest(uint16_t index, std::string_view payload);
  common::Result<> handleGetOCRUIConfigsRequest(uint16_t index, std::string_view payload);
  common::Result<> handleLoadLifetimeRequest(uint16_t index, std::string_view payload);
  common::Result<> handleGetLifetimeRequest(uint16_t index, std::string_view payload);
  common::Result<> handleSetLifetimeInfoRequest(uint16_t index, std::string_view payload);
  common::Result<> handleGetLifetimeInfoRequest(uint16_t index, std::string_view payload);
  common::Result<> handleComputeOCRAnalysisRequest(uint16_t index, std::string_view payload);

  // PSR: concentration file, windows and method, analysis
  common::Result<> handleLoadConcentrationRequest(uint16_t index, std::string_view payload);
  common::Result<> handleGetConcentrationRequest(uint16_t index, std::string_view payload);
  common::Result<> handleSetConcInfoRequest(uint16_t index, std::string_view payload);
  common::Result<> handleGetConcInfoRequest(uint16_t index, std::string_view payload);
  common::Result<> handleComputePSRAnalysisRequest(uint16_t index, std::string_view payload);

  // plots: channel selection names, typed settings, renders
  common::Result<> handleGetReplicateGroupsChannelSelectionNames(uint16_t index, std::string_view payload);
  common::Result<> handleSetPlotRequest(uint16_t index, std::string_view payload);
  common::Result<> handleGetPlotRequest(uint16_t index, std::string_view payload);
  common::Result<> handleComputePlotRequest(uint16_t index, std::string_view payload);
  common::Result<> handleSetCombinedPlotRequest(uint16_t index, std::string_view payload);
  common::Result<> handleGetCombinedPlotRequest(uint16_t index, std::string_view payload);
  common::Result<> handleComputeCombinedPlotRequest(uint16_t index, std::string_view payload);

  // plot export: one plot's data into a workbook of its own
  common::Result<> handleExportPlotAsXLSXRequest(uint16_t index, std::string_view payload);

  // legacy imports: profile workbooks and experiment-information workbooks
  common::Result<> handleLoadQVRKRequest(uint16_t index, std::string_view payload);
  common::Result<> handleLoadEIFRequest(uint16_t index, std::string_view payload);

  // analysis files: load and export of individual and meta analysis files
  common::Result<> handleLoadIAFRequest(uint16_t index, std::string_view payload);
  common::Result<> handleExportIAFRequest(uint16_t index, std::string_view payload);
  common::Result<> handleLoadMAFRequest(uint16_t index, std::string_view payload);
  common::Result<> handleExportMAFRequest(uint16_t index, std::string_view payload);

  // meta analysis: pooled experiment files, meta information, display switches,
  // the pooled computation
  common::Result<> handleMetaLoadIAFRequest(uint16_t index, std::string_view payload);
  common::Result<> handleMetaRemoveIAFRequest(uint16_t index, std::string_view payload);
  common::Result<> handleMetaExportIAFRequest(uint16_t index, std::string_view payload);
  common::Result<> handleMetaSetInfoRequest(uint16_t index, std::string_view payload);
  common::Result<> handleMetaGetInfoRequest(uint16_t index, std::string_view payload);
  common::Result<> handleSetMetaOCRUIConfigsRequest(uint16_t index, std::string_view payload);
  common::Result<> handleGetMetaOCRUIConfigsRequest(uint16_t index, std::string_view payload);
  common::Result<> handleMetaComputeRequest(uint16_t index, std::string_view payload);

 private:
  std::string line_;
  // The encoded reply; kept between requests so that plot replies, which
  // the front end asks for at every edit, reuse one warm buffer.
  json::Buffer reply_;
};

// The engine of the process, over its input and output streams.
std::unique_ptr<Engine> NewEngine(ByteSource& in, ByteSink& out);

}  // namespace core
