#pragma once
// Request and reply records of "export plot as xlsx" (index 24): the data of
// one plot, by plot id, into a workbook of its own.

#include <cstdint>
#include <string>

#include "platform/json/fields.hpp"

namespace core {

struct ExportPlotAsXLSXRequest {
  int64_t ID = 0;
  std::string Path;
};
QDP_JSON_FIELDS(ExportPlotAsXLSXRequest, QDP_F("id", ID), QDP_F("path", Path))

struct ExportPlotAsXLSXReply {
  std::string Err;
};
QDP_JSON_FIELDS(ExportPlotAsXLSXReply, QDP_F("err", Err))

}  // namespace core
