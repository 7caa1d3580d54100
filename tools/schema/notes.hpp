#pragma once
// What the field declarations cannot say: the texts a validator accepts for
// an enumerated setting, and short meanings of keys and records. Everything
// else in the schemas comes from the declarations themselves.

#include <string>
#include <string_view>
#include <vector>

namespace schema {

// The texts a validator accepts for one enumerated setting, in the order its
// "has no match in" message lists them. `emptyMeans` names the value that an
// empty text stands for, where the validator accepts the empty text too.
struct EnumSpec {
  std::vector<std::string> values;
  std::string emptyMeans;
};

const EnumSpec& TissueBases();
const EnumSpec& O2ComputationMethods();
const EnumSpec& MissingDataHandlingMethods();
const EnumSpec& BarValueLocations();
const EnumSpec& BarValueFormats();

// A note on one key of one record ("prof.Channel", "tissue"). Records are
// named as in the code, namespace first.
struct FieldNote {
  std::string_view record;
  std::string_view key;
  std::string_view meaning;
  const EnumSpec* values = nullptr;
};

const std::vector<FieldNote>& FieldNotes();

struct RecordNote {
  std::string_view record;
  std::string_view meaning;
};

const std::vector<RecordNote>& RecordNotes();

}  // namespace schema
