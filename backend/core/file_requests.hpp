/*
 * Defines the messages exchanged for loading and exporting files, one request and one reply per
 * operation. The field macro ties each member to its lower-case JSON key, so a key is part of the
 * protocol and must change together with the client.
 */
#pragma once
// Request and reply records of "load qvrk", "load eif", "load iaf",
// "export IAF", "load maf" and "export MAF".

#include <string>

#include "intr/export_listing.hpp"
#include "platform/json/fields.hpp"

namespace core {

struct LoadQVRKRequest {
  std::string Path;
};
QDP_JSON_FIELDS(LoadQVRKRequest, QDP_F("path", Path))

struct LoadQVRKReply {
  // Carries the failure of the load itself. A payload that cannot be decoded never produces this
  // reply.
  std::string Err;
};
QDP_JSON_FIELDS(LoadQVRKReply, QDP_F("err", Err))

struct LoadEIFRequest {
  std::string Path;
};
QDP_JSON_FIELDS(LoadEIFRequest, QDP_F("path", Path))

struct LoadEIFReply {
  std::string Err;
};
QDP_JSON_FIELDS(LoadEIFReply, QDP_F("err", Err))

struct LoadIAFRequest {
  std::string Path;
};
QDP_JSON_FIELDS(LoadIAFRequest, QDP_F("path", Path))

struct LoadIAFReply {
  std::string Err;
};
QDP_JSON_FIELDS(LoadIAFReply, QDP_F("err", Err))

struct LoadMAFRequest {
  std::string Path;
};
QDP_JSON_FIELDS(LoadMAFRequest, QDP_F("path", Path))

struct LoadMAFReply {
  std::string Err;
};
QDP_JSON_FIELDS(LoadMAFReply, QDP_F("err", Err))

struct ExportIAFRequest {
  std::string Path;
  // Passed on to calc::ExportIAF together with the path.
  intr::IAFReportExportListing Listing;
};
QDP_JSON_FIELDS(ExportIAFRequest, QDP_F("path", Path), QDP_F("listing", Listing))

struct ExportIAFReply {
  std::string Err;
};
QDP_JSON_FIELDS(ExportIAFReply, QDP_F("err", Err))

struct ExportMAFRequest {
  std::string Path;
  // A type of its own, separate from the listing of the IAF export.
  intr::MAFReportExportListing Listing;
};
QDP_JSON_FIELDS(ExportMAFRequest, QDP_F("path", Path), QDP_F("listing", Listing))

struct ExportMAFReply {
  std::string Err;
};
QDP_JSON_FIELDS(ExportMAFReply, QDP_F("err", Err))

}  // namespace core
