#pragma once
// Workbooks of the legacy kinds for import tests, written either by our own
// workbook layer or by the independent one in Debian's python3-openpyxl, from
// the same description: so the reader is proven on files it did not write.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.hpp"
#include "platform/json/encode.hpp"
#include "platform/xlsx/xlsx.hpp"
#include "support/python.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

struct SheetSpec {
  std::string name;
  std::vector<std::vector<xlsx::Value>> rows;  // from row 1, from column A; empty values leave no cell
};

enum class WorkbookWriter { Ours, Openpyxl };

inline std::string writerName(WorkbookWriter w) { return w == WorkbookWriter::Ours ? "ours" : "openpyxl"; }

// A "Profile" sheet holding `json` down column A in pieces of `piece` bytes
// (small pieces prove that the reader joins them).
inline SheetSpec profileSheet(std::string_view json, std::size_t piece = 64) {
  SheetSpec s{"Profile", {}};
  for (auto& p : common::SplitString(json, piece)) s.rows.push_back({xlsx::Value(std::move(p))});
  return s;
}

namespace detail {

inline std::string valueJSON(const xlsx::Value& v) {
  switch (v.kind()) {
    case xlsx::Value::Kind::Text:
      return json::Marshal(v.text()).value();
    case xlsx::Value::Kind::BorrowedText:
      return json::Marshal(std::string(v.view())).value();
    case xlsx::Value::Kind::Integer:
      return std::to_string(v.integer());
    case xlsx::Value::Kind::Real:
      return json::Marshal(v.real()).value();
    case xlsx::Value::Kind::Bool:
      return v.flag() ? "true" : "false";
    case xlsx::Value::Kind::Empty:
      break;
  }
  return "null";
}

// Each sheet is written completely before the next is added, as the
// workbook requires; the default "Sheet1" is kept only when a sheet of that
// name is asked for (it must then come first).
inline void writeOurs(const std::string& path, const std::vector<SheetSpec>& sheets) {
  xlsx::Workbook wb;
  bool keepDefault = false;
  for (const auto& s : sheets) {
    if (s.name == "Sheet1")
      keepDefault = true;
    else
      ASSERT_TRUE(wb.NewSheet(s.name));
    for (std::size_t r = 0; r < s.rows.size(); ++r) {
      if (s.rows[r].empty()) continue;
      ASSERT_TRUE(wb.SetSheetRow(s.name, "A" + std::to_string(r + 1), s.rows[r]));
    }
  }
  if (!keepDefault) {
    ASSERT_TRUE(wb.DeleteSheet("Sheet1"));
  }
  auto saved = wb.SaveAs(path);
  ASSERT_TRUE(saved) << saved.error().text;
}

inline void writeOpenpyxl(const TempDir& dir, const std::string& path, const std::vector<SheetSpec>& sheets) {
  std::string layout = "[";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    if (i) layout += ',';
    layout += "{\"name\":" + json::Marshal(sheets[i].name).value() + ",\"rows\":[";
    for (std::size_t r = 0; r < sheets[i].rows.size(); ++r) {
      if (r) layout += ',';
      layout += '[';
      for (std::size_t c = 0; c < sheets[i].rows[r].size(); ++c) {
        if (c) layout += ',';
        layout += valueJSON(sheets[i].rows[r][c]);
      }
      layout += ']';
    }
    layout += "]}";
  }
  layout += ']';
  const std::string specPath = dir.file("workbook-layout.json");
  writeFile(specPath, layout);
  const char* script = R"PY(
import json, sys, openpyxl
sheets = json.load(open(sys.argv[1], encoding="utf-8"))
wb = openpyxl.Workbook()
wb.remove(wb.active)
for s in sheets:
    ws = wb.create_sheet(s["name"])
    for r, row in enumerate(s["rows"], start=1):
        for c, v in enumerate(row, start=1):
            if v is not None:
                cell = ws.cell(row=r, column=c, value=v)
                if isinstance(v, str):
                    cell.data_type = "s"  # a piece of JSON is never a formula
wb.save(sys.argv[2])
)PY";
  auto r = runPython(dir, script, {specPath, path});
  ASSERT_EQ(r.status, 0) << r.out;
}

}  // namespace detail

// Writes the workbook at `dir/name` with the chosen writer and returns its path.
inline std::string writeWorkbook(WorkbookWriter writer, const TempDir& dir, const std::string& name,
                                 const std::vector<SheetSpec>& sheets) {
  const std::string path = dir.file(name);
  if (writer == WorkbookWriter::Ours)
    detail::writeOurs(path, sheets);
  else
    detail::writeOpenpyxl(dir, path, sheets);
  return path;
}

}  // namespace testing_support
