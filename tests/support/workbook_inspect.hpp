#pragma once
// A workbook as the independent reader (python3-openpyxl) sees it: sheet
// order, cell values with their types, bold rows, column widths and the
// document description. Numbers travel as Python's shortest round-trip
// text, so they compare exactly.

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/python.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

// A cell: absent, text, integer, real or flag.
using CellValue = std::variant<std::monostate, std::string, int64_t, double, bool>;

struct InspectedSheet {
  std::vector<std::vector<CellValue>> rows;               // padded with absent cells
  std::vector<int64_t> boldRows;                          // rows holding a bold cell
  std::map<std::string, double> widths;                   // by column letters
  CellValue at(std::size_t row, std::size_t col) const {  // 1-based
    if (row == 0 || row > rows.size() || col == 0 || col > rows[row - 1].size()) return {};
    return rows[row - 1][col - 1];
  }
};

struct InspectedWorkbook {
  std::string description;
  std::vector<std::string> order;
  std::map<std::string, InspectedSheet> sheets;
};

inline InspectedWorkbook inspectWorkbook(const TempDir& dir, const std::string& path) {
  auto r = runPython(dir, R"PY(
import sys, json, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
def cell(v):
    if v is None: return None
    if isinstance(v, bool): return {"b": v}
    if isinstance(v, int): return {"i": v}
    if isinstance(v, float): return {"r": v}
    return {"s": str(v)}
out = {"description": wb.properties.description or "", "order": wb.sheetnames, "sheets": {}}
for ws in wb.worksheets:
    out["sheets"][ws.title] = {
        "rows": [[cell(c.value) for c in row] for row in ws.iter_rows()],
        "bold": sorted({c.row for row in ws.iter_rows() for c in row if c.font.b}),
        "widths": {k: d.width for k, d in ws.column_dimensions.items() if d.customWidth},
    }
print(json.dumps(out))
)PY",
                     {path});
  InspectedWorkbook wb;
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (r.status != 0 || parser.parse(r.out).get(doc) != simdjson::SUCCESS) {
    ADD_FAILURE() << "openpyxl could not read " << path << ": " << r.out;
    return wb;
  }
  wb.description = std::string(std::string_view(doc["description"]));
  for (auto name : simdjson::dom::array(doc["order"]))
    wb.order.emplace_back(std::string_view(name));
  for (auto [name, sheet] : simdjson::dom::object(doc["sheets"])) {
    InspectedSheet& s = wb.sheets[std::string(name)];
    for (auto row : simdjson::dom::array(sheet["rows"])) {
      auto& cells = s.rows.emplace_back();
      for (auto c : simdjson::dom::array(row)) {
        if (c.is_null())
          cells.emplace_back();
        else if (auto t = c["s"]; t.error() == simdjson::SUCCESS)
          cells.emplace_back(std::string(std::string_view(t)));
        else if (auto i = c["i"]; i.error() == simdjson::SUCCESS)
          cells.emplace_back(int64_t(i));
        else if (auto b = c["b"]; b.error() == simdjson::SUCCESS)
          cells.emplace_back(bool(b));
        else
          cells.emplace_back(double(c["r"]));
      }
    }
    for (auto b : simdjson::dom::array(sheet["bold"])) s.boldRows.push_back(int64_t(b));
    for (auto [col, w] : simdjson::dom::object(sheet["widths"]))
      s.widths[std::string(col)] = double(w);
  }
  return wb;
}

// Readable failure output for cell values.
inline std::string show(const CellValue& v) {
  switch (v.index()) {
    case 0:
      return "<absent>";
    case 1:
      return '"' + std::get<std::string>(v) + '"';
    case 2:
      return std::to_string(std::get<int64_t>(v)) + " (integer)";
    case 3: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g (real)", std::get<double>(v));
      return buf;
    }
    default:
      return std::get<bool>(v) ? "TRUE" : "FALSE";
  }
}

// A number cell holding exactly `v`. A real without a fraction is stored
// without one, so the reader gives it back as an integer.
inline bool holdsNumber(const CellValue& c, double v) {
  if (const double* d = std::get_if<double>(&c)) return *d == v;
  if (const int64_t* i = std::get_if<int64_t>(&c)) return static_cast<double>(*i) == v;
  return false;
}

}  // namespace testing_support
