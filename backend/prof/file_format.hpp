#pragma once
// The envelopes of analysis files: the kind of file, its format version and
// the software that wrote it, around the record it stores.

#include <string>

#include "platform/json/fields.hpp"
#include "prof/profile.hpp"

namespace prof {

// Written for an individual analysis file; borrows the experiment while it
// is encoded.
struct IAFFormat {
  std::string Type;
  std::string Version;
  std::string Description;
  std::string Software;
  const Experiment* Data = nullptr;
};
QDP_JSON_FIELDS(IAFFormat, QDP_F("type", Type), QDP_F("version", Version), QDP_F("description", Description),
                QDP_F("software", Software), QDP_F("data", Data))

// Written for a meta analysis file.
struct MAFFormat {
  std::string Type;
  std::string Version;
  std::string Description;
  std::string Software;
  const MetaAnalysis* Data = nullptr;
};
QDP_JSON_FIELDS(MAFFormat, QDP_F("type", Type), QDP_F("version", Version), QDP_F("description", Description),
                QDP_F("software", Software), QDP_F("data", Data))

// Read first, so that the type and version are known before the data is
// decoded. The data member is left in the parsed document and decoded
// straight from it once the checks pass: copying it out as text first would
// print every number of a large profile again only to parse it once more.
struct GenericProfileFormat {
  std::string Type;
  std::string Version;
  std::string Description;
  std::string Software;
};
QDP_JSON_FIELDS(GenericProfileFormat, QDP_F("type", Type), QDP_F("version", Version),
                QDP_F("description", Description), QDP_F("software", Software))

}  // namespace prof
