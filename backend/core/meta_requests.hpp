/*
 * Pairs plain message structs with QDP_JSON_FIELDS lines that tie their members to JSON keys, so
 * that a payload can be decoded into a request or a reply encoded from one. Most values are held
 * directly, while some profile parts are reached through json::Ref and stay owned by whoever the
 * Ref points at. A member added or renamed here needs its QDP_F entry changed with it.
 */
#pragma once
// Request and reply records of the meta analysis requests: pooled experiment
// files, meta information, the meta OCR display switches and the pooled
// computation.

#include <cstdint>
#include <string>

#include "calc/compute_meta_analysis.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/list.hpp"
#include "prof/profile.hpp"

namespace core {

struct MetaLoadIAFRequest {
  std::string Path;
};
QDP_JSON_FIELDS(MetaLoadIAFRequest, QDP_F("path", Path))

struct MetaLoadIAFReply {
  std::string Err;
};
QDP_JSON_FIELDS(MetaLoadIAFReply, QDP_F("err", Err))

struct MetaRemoveIAFRequest {
  int64_t Index = 0;
};
QDP_JSON_FIELDS(MetaRemoveIAFRequest, QDP_F("index", Index))

struct MetaRemoveIAFReply {
  std::string Err;
};
QDP_JSON_FIELDS(MetaRemoveIAFReply, QDP_F("err", Err))

struct MetaExportIAFRequest {
  int64_t Index = 0;
  std::string Path;
};
QDP_JSON_FIELDS(MetaExportIAFRequest, QDP_F("index", Index), QDP_F("path", Path))

struct MetaExportIAFReply {
  std::string Err;
};
QDP_JSON_FIELDS(MetaExportIAFReply, QDP_F("err", Err))

struct MetaSetInfoRequest {
  std::string GeneralNote;
  json::List<std::string> ExpLabels;
  // Held by value, so decoding fills this request alone and the result still has to be handed on
  // to be stored.
  json::List<prof::MetaReplicate> Replicates;
};
QDP_JSON_FIELDS(MetaSetInfoRequest, QDP_F("general_note", GeneralNote), QDP_F("exp_labels", ExpLabels),
                QDP_F("replicates", Replicates))

struct MetaGetInfoReply {
  std::string GeneralNote;
  json::List<std::string> IAFFileNames;
  json::List<std::string> ExpLabels;
  // A read-only view, not a copy: its target has to stay alive until the reply is encoded.
  json::Ref<const json::List<prof::MetaReplicate>> Replicates;
};
QDP_JSON_FIELDS(MetaGetInfoReply, QDP_F("general_note", GeneralNote), QDP_F("iaf_file_names", IAFFileNames),
                QDP_F("exp_labels", ExpLabels), QDP_F("replicates", Replicates))

struct SetMetaOCRUIConfigsRequest {
  // Non-const, unlike the one in the reply below, because decoding writes through it; it has to be
  // bound to its target before the payload is decoded.
  json::Ref<prof::OCRMetaUIConfigs> UIConfigs;
};
QDP_JSON_FIELDS(SetMetaOCRUIConfigsRequest, QDP_F("ui_configs", UIConfigs))

struct GetMetaOCRUIConfigsReply {
  json::Ref<const prof::OCRMetaUIConfigs> UIConfigs;
};
QDP_JSON_FIELDS(GetMetaOCRUIConfigsReply, QDP_F("ui_configs", UIConfigs))

struct MetaComputeAnalysisReply {
  calc::MetaAnalysisAvailability MetaAnalysisAvailability;
  std::string Err;
};
QDP_JSON_FIELDS(MetaComputeAnalysisReply, QDP_F("meta_analysis_availability", MetaAnalysisAvailability),
                QDP_F("err", Err))

}  // namespace core
