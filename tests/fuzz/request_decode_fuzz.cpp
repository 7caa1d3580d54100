// The JSON decoder onto every request record, bound the way the handlers
// bind them (records that decode straight into the stored profile point into
// a fresh one). The first byte picks the record, the rest is the payload.
//
// Beyond not crashing, whatever a payload decoded must encode, and decoding
// that encoding onto a fresh record must give the same encoding again: a
// value that does not survive the trip would be saved differently from how
// it was set.

#include <cstdio>
#include <cstdlib>

#include "core/exp_info_requests.hpp"
#include "core/file_requests.hpp"
#include "core/meta_requests.hpp"
#include "core/ocr_requests.hpp"
#include "core/plot_export_requests.hpp"
#include "core/plot_requests.hpp"
#include "core/psr_requests.hpp"
#include "core/request_decode.hpp"
#include "platform/json/encode.hpp"

namespace {

template <class Bind>
void roundTrip(std::string_view payload, Bind bind) {
  prof::Profile p1;
  auto r1 = bind(p1);
  // A type error still leaves every other field decoded: check those too.
  (void)core::unmarshalRequest(payload, r1);
  auto e1 = json::Marshal(r1);
  if (!e1) {
    std::fprintf(stderr, "decoded request does not encode: %s\n", e1.error().c_str());
    std::abort();
  }
  prof::Profile p2;
  auto r2 = bind(p2);
  if (auto again = core::unmarshalRequest(*e1, r2); !again) {
    std::fprintf(stderr, "encoding does not decode: %s\n%s\n", again.error().text.c_str(), e1->c_str());
    std::abort();
  }
  auto e2 = json::Marshal(r2);
  if (!e2 || *e2 != *e1) {
    std::fprintf(stderr, "round trip changed the record:\n%s\n%s\n", e1->c_str(), e2 ? e2->c_str() : "(no encoding)");
    std::abort();
  }
}

template <class T>
T fresh(prof::Profile&) {
  return T{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view payload(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace core;
  switch (data[0] % 27) {
    case 0: return roundTrip(payload, [](prof::Profile& p) { return SetExpInfoRequest{{&p.Exp.Info}}; }), 0;
    case 1: return roundTrip(payload, [](prof::Profile& p) { return SetOCRUIConfigsRequest{{&p.Exp.OCR.UIConfigs}}; }), 0;
    case 2: return roundTrip(payload, fresh<LoadLifetimeRequest>), 0;
    case 3:
      return roundTrip(payload, [](prof::Profile& p) {
        prof::OCRAnalysis& o = p.Exp.OCR;
        return SetLifetimeInfoRequest{{&o.LifetimeVisibilities}, {&o.KCN}, {&o.InflowWindows},
                                      {&o.AssumeConstantInflow}, {&o.O2ComputationMethod}, {&o.SternVollmerParameters}};
      }), 0;
    case 4: return roundTrip(payload, fresh<LoadConcentrationRequest>), 0;
    case 5:
      return roundTrip(payload, [](prof::Profile& p) {
        return SetConcentrationInfoRequest{{&p.Exp.PSR.SteadyStateWindows}, {&p.Exp.PSR.MissingDataHandlingMethod}};
      }), 0;
    case 6: return roundTrip(payload, fresh<GetReplicateGroupsChannelSelectionNamesRequest>), 0;
    case 7: return roundTrip(payload, fresh<SetPlotRequest>), 0;
    case 8: return roundTrip(payload, fresh<GetPlotRequest>), 0;
    case 9: return roundTrip(payload, fresh<ComputePlotRequest>), 0;
    case 10: return roundTrip(payload, fresh<SetCombinedPlotRequest>), 0;
    case 11: return roundTrip(payload, fresh<GetCombinedPlotRequest>), 0;
    case 12: return roundTrip(payload, fresh<ComputeCombinedPlotRequest>), 0;
    case 13: return roundTrip(payload, fresh<ExportPlotAsXLSXRequest>), 0;
    case 14: return roundTrip(payload, fresh<MetaLoadIAFRequest>), 0;
    case 15: return roundTrip(payload, fresh<MetaRemoveIAFRequest>), 0;
    case 16: return roundTrip(payload, fresh<MetaExportIAFRequest>), 0;
    case 17: return roundTrip(payload, fresh<MetaSetInfoRequest>), 0;
    case 18: return roundTrip(payload, [](prof::Profile& p) { return SetMetaOCRUIConfigsRequest{{&p.Meta.OCR.UIConfigs}}; }), 0;
    case 19: return roundTrip(payload, fresh<LoadQVRKRequest>), 0;
    case 20: return roundTrip(payload, fresh<LoadEIFRequest>), 0;
    case 21: return roundTrip(payload, fresh<LoadIAFRequest>), 0;
    case 22: return roundTrip(payload, fresh<ExportIAFRequest>), 0;
    case 23: return roundTrip(payload, fresh<LoadMAFRequest>), 0;
    case 24: return roundTrip(payload, fresh<ExportMAFRequest>), 0;
    // The whole profile as the analysis files carry it.
    case 25: return roundTrip(payload, fresh<prof::Experiment>), 0;
    default: return roundTrip(payload, fresh<prof::MetaAnalysis>), 0;
  }
}
