#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

#include "platform/file/file.hpp"
#include "platform/xlsx/internal.hpp"
#include "platform/xlsx/xlsx.hpp"

namespace xlsx {

using internal::fail;

namespace {

enum class CellKind : uint8_t { Empty, Text, Number, Bool, ErrorValue };

struct Cell {
  CellKind kind = CellKind::Empty;
  bool flag = false;
  double num = 0;
  std::string text;  // a text, or the written form of a number
};

struct Row {
  std::vector<Cell> cells;
  int style = 0;  // 0: the default style
};

struct Sheet {
  std::string name;
  std::vector<Row> rows;
  std::map<int, double> widths;
};

constexpr int kBoldStyle = 1;

std::string displayed(const Cell& c) {
  switch (c.kind) {
    case CellKind::Text: return c.text;
    case CellKind::Number: return DisplayNumber(c.num);
    case CellKind::Bool: return c.flag ? "TRUE" : "FALSE";
    case CellKind::ErrorValue: return c.text;
    case CellKind::Empty: break;
  }
  return {};
}

Cell makeCell(const Value& v, std::string* movableText = nullptr) {
  Cell c;
  switch (v.kind()) {
    case Value::Kind::Empty: break;
    case Value::Kind::Text:
      c.kind = CellKind::Text;
      if (movableText)
        c.text = std::move(*movableText);
      else
        c.text = v.text();
      internal::replaceInvalidUtf8(c.text);
      break;
    case Value::Kind::Integer:
      c.kind = CellKind::Number;
      c.num = static_cast<double>(v.integer());
      c.text = std::to_string(v.integer());
      break;
    case Value::Kind::Real:
      if (std::isfinite(v.real())) {
        c.kind = CellKind::Number;
        c.num = v.real();
        c.text = internal::shortestPlain(v.real());
      } else {
        // A number cell cannot hold it; the error value a spreadsheet shows
        // for an invalid number keeps the workbook valid and readable.
        c.kind = CellKind::ErrorValue;
        c.text = "#NUM!";
      }
      break;
    case Value::Kind::Bool:
      c.kind = CellKind::Bool;
      c.flag = v.flag();
      break;
  }
  return c;
}

void appendInt(std::string& out, int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

std::string lowerExtension(const std::string& path) {
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return {};
  std::string ext = path.substr(dot);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

const char* mainContentType(const std::string& ext) {
  if (ext == ".xlsx") return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
  if (ext == ".xlsm") return "application/vnd.ms-excel.sheet.macroEnabled.main+xml";
  if (ext == ".xltx") return "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml";
  if (ext == ".xltm") return "application/vnd.ms-excel.template.macroEnabled.main+xml";
  return nullptr;
}

constexpr const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string contentTypesXml(std::size_t sheets, const char* mainType) {
  std::string x = kXmlHead;
  x += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/xl/workbook.xml\" ContentType=\"";
  x += mainType;
  x += "\"/>";
  for (std::size_t i = 1; i <= sheets; ++i) {
    x += "<Override PartName=\"/xl/worksheets/sheet";
    appendInt(x, static_cast<int64_t>(i));
    x += ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  }
  x += "<Override PartName=\"/xl/styles.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
       "<Override PartName=\"/docProps/core.xml\" "
       "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
       "</Types>";
  return x;
}

std::string rootRelsXml() {
  std::string x = kXmlHead;
  x += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
       "Target=\"xl/workbook.xml\"/>"
       "<Relationship Id=\"rId2\" "
       "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
       "Target=\"docProps/core.xml\"/>"
       "</Relationships>";
  return x;
}

std::string coreXml(const DocProps& p) {
  std::string x = kXmlHead;
  x += "<cp:coreProperties "
       "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
       "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
  auto el = [&](const char* tag, const std::string& v, const char* attrs = "") {
    if (v.empty()) return;
    x += '<';
    x += tag;
    x += attrs;
    x += '>';
    internal::appendXmlText(x, v);
    x += "</";
    x += tag;
    x += '>';
  };
  el("dc:title", p.Title);
  el("dc:subject", p.Subject);
  el("dc:creator", p.Creator);
  el("cp:keywords", p.Keywords);
  el("dc:description", p.Description);
  el("cp:lastModifiedBy", p.LastModifiedBy);
  el("dcterms:created", p.Created, " xsi:type=\"dcterms:W3CDTF\"");
  el("dcterms:modified", p.Modified, " xsi:type=\"dcterms:W3CDTF\"");
  el("cp:category", p.Category);
  x += "</cp:coreProperties>";
  return x;
}

std::string workbookXml(const std::vector<Sheet>& sheets) {
  std::string x = kXmlHead;
  x += "<workbook xmlns=\"";
  x += kMainNs;
  x += "\" xmlns:r=\"";
  x += kRelNs;
  x += "\"><bookViews><workbookView activeTab=\"0\"/></bookViews><sheets>";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    x += "<sheet name=\"";
    internal::appendXmlAttr(x, sheets[i].name);
    x += "\" sheetId=\"";
    appendInt(x, static_cast<int64_t>(i + 1));
    x += "\" r:id=\"rId";
    appendInt(x, static_cast<int64_t>(i + 1));
    x += "\"/>";
  }
  x += "</sheets></workbook>";
  return x;
}

std::string workbookRelsXml(std::size_t sheets) {
  std::string x = kXmlHead;
  x += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (std::size_t i = 1; i <= sheets; ++i) {
    x += "<Relationship Id=\"rId";
    appendInt(x, static_cast<int64_t>(i));
    x += "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
         "Target=\"worksheets/sheet";
    appendInt(x, static_cast<int64_t>(i));
    x += ".xml\"/>";
  }
  x += "<Relationship Id=\"rId";
  appendInt(x, static_cast<int64_t>(sheets + 1));
  x += "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
       "Target=\"styles.xml\"/></Relationships>";
  return x;
}

std::string stylesXml() {
  std::string x = kXmlHead;
  x += "<styleSheet xmlns=\"";
  x += kMainNs;
  x += "\"><fonts count=\"2\">"
       "<font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
       "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
       "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
       "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
       "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
       "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
       "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
       "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/></cellXfs>"
       "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
       "</styleSheet>";
  return x;
}

std::string sheetXml(const Sheet& s) {
  std::size_t estimate = 512;
  for (const Row& r : s.rows)
    for (const Cell& c : r.cells) estimate += c.text.size() + 64;
  std::string x;
  x.reserve(estimate + estimate / 16);
  x += kXmlHead;
  x += "<worksheet xmlns=\"";
  x += kMainNs;
  x += "\" xmlns:r=\"";
  x += kRelNs;
  x += "\"><sheetFormatPr defaultRowHeight=\"15\"/>";
  if (!s.widths.empty()) {
    x += "<cols>";
    for (const auto& [col, width] : s.widths) {
      x += "<col min=\"";
      appendInt(x, col);
      x += "\" max=\"";
      appendInt(x, col);
      x += "\" width=\"";
      x += internal::shortestPlain(width);
      x += "\" customWidth=\"1\"/>";
    }
    x += "</cols>";
  }
  x += "<sheetData>";
  std::vector<std::string> colNames;
  for (std::size_t r = 0; r < s.rows.size(); ++r) {
    const Row& row = s.rows[r];
    bool any = row.style != 0;
    for (const Cell& c : row.cells) any = any || c.kind != CellKind::Empty;
    if (!any) continue;
    x += "<row r=\"";
    appendInt(x, static_cast<int64_t>(r + 1));
    x += '"';
    if (row.style != 0) {
      x += " s=\"";
      appendInt(x, row.style);
      x += "\" customFormat=\"1\"";
    }
    x += '>';
    for (std::size_t col = 0; col < row.cells.size(); ++col) {
      const Cell& c = row.cells[col];
      if (c.kind == CellKind::Empty) continue;
      while (colNames.size() <= col) colNames.push_back(*ColumnNumberToName(static_cast<int>(colNames.size() + 1)));
      x += "<c r=\"";
      x += colNames[col];
      appendInt(x, static_cast<int64_t>(r + 1));
      x += '"';
      if (row.style != 0) {
        x += " s=\"";
        appendInt(x, row.style);
        x += '"';
      }
      switch (c.kind) {
        case CellKind::Text:
          x += " t=\"inlineStr\"><is><t xml:space=\"preserve\">";
          internal::appendXmlText(x, c.text);
          x += "</t></is></c>";
          break;
        case CellKind::Number:
          x += "><v>";
          x += c.text;
          x += "</v></c>";
          break;
        case CellKind::Bool:
          x += c.flag ? " t=\"b\"><v>1</v></c>" : " t=\"b\"><v>0</v></c>";
          break;
        case CellKind::ErrorValue:
          x += " t=\"e\"><v>";
          internal::appendXmlText(x, c.text);
          x += "</v></c>";
          break;
        case CellKind::Empty: break;
      }
    }
    x += "</row>";
  }
  x += "</sheetData></worksheet>";
  return x;
}

std::string zipErrorText(zip_error_t* e) { return zip_error_strerror(e); }

}  // namespace

struct Workbook::Impl {
  std::vector<Sheet> sheets;
  DocProps props;

  Result<Sheet*> find(std::string_view name) {
    for (Sheet& s : sheets)
      if (internal::sameSheetName(s.name, name)) return &s;
    return fail("sheet " + internal::quoteName(name) + " does not exist", ErrorKind::SheetNotFound);
  }
  Result<const Sheet*> find(std::string_view name) const {
    for (const Sheet& s : sheets)
      if (internal::sameSheetName(s.name, name)) return &s;
    return fail("sheet " + internal::quoteName(name) + " does not exist", ErrorKind::SheetNotFound);
  }
};

Workbook::Workbook() : impl_(std::make_unique<Impl>()) { impl_->sheets.push_back(Sheet{"Sheet1", {}, {}}); }
Workbook::~Workbook() = default;
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;

Result<int> Workbook::NewSheet(std::string_view name) {
  if (auto ok = internal::checkSheetName(name); !ok) return std::unexpected(ok.error());
  for (std::size_t i = 0; i < impl_->sheets.size(); ++i)
    if (internal::sameSheetName(impl_->sheets[i].name, name)) return static_cast<int>(i);
  impl_->sheets.push_back(Sheet{std::string(name), {}, {}});
  return static_cast<int>(impl_->sheets.size() - 1);
}

Result<> Workbook::DeleteSheet(std::string_view name) {
  auto& sheets = impl_->sheets;
  std::erase_if(sheets, [&](const Sheet& s) { return internal::sameSheetName(s.name, name); });
  return {};
}

Result<int> Workbook::SheetIndex(std::string_view name) const {
  if (auto ok = internal::checkSheetName(name); !ok) return std::unexpected(ok.error());
  for (std::size_t i = 0; i < impl_->sheets.size(); ++i)
    if (internal::sameSheetName(impl_->sheets[i].name, name)) return static_cast<int>(i);
  return -1;
}

std::vector<std::string> Workbook::SheetNames() const {
  std::vector<std::string> names;
  for (const Sheet& s : impl_->sheets) names.push_back(s.name);
  return names;
}

Result<> Workbook::SetCellValue(std::string_view sheet, std::string_view cell, Value v) {
  // Large texts (the profile's pieces) move into the cell instead of being
  // copied.
  std::string text = v.kind() == Value::Kind::Text ? std::move(v).takeText() : std::string();
  return setCells(sheet, cell, std::span<const Value>(&v, 1), &text);
}

Result<> Workbook::SetSheetRow(std::string_view sheet, std::string_view startCell, std::span<const Value> values) {
  return setCells(sheet, startCell, values, nullptr);
}

Result<> Workbook::setCells(std::string_view sheet, std::string_view startCell, std::span<const Value> values,
                            std::string* movableText) {
  auto s = impl_->find(sheet);
  if (!s) return std::unexpected(s.error());
  auto at = CellNameToCoordinates(startCell);
  if (!at) return std::unexpected(at.error());
  const auto [col, row] = *at;
  if (static_cast<std::size_t>(col - 1) + values.size() > static_cast<std::size_t>(kMaxColumns))
    return fail("row of " + std::to_string(values.size()) + " values from " + std::string(startCell) +
                " passes the last column");
  auto& rows = (*s)->rows;
  if (rows.size() < static_cast<std::size_t>(row)) rows.resize(static_cast<std::size_t>(row));
  auto& cells = rows[static_cast<std::size_t>(row - 1)].cells;
  const std::size_t end = static_cast<std::size_t>(col - 1) + values.size();
  if (cells.size() < end) cells.resize(end);
  for (std::size_t i = 0; i < values.size(); ++i)
    cells[static_cast<std::size_t>(col - 1) + i] = makeCell(values[i], movableText);
  return {};
}

Result<int> Workbook::NewStyle(const Style& style) { return style.Bold ? kBoldStyle : 0; }

Result<> Workbook::SetRowStyle(std::string_view sheet, int firstRow, int lastRow, int styleID) {
  auto s = impl_->find(sheet);
  if (!s) return std::unexpected(s.error());
  if (firstRow > lastRow) std::swap(firstRow, lastRow);
  if (firstRow < 1 || lastRow > kMaxRows)
    return fail("row number " + std::to_string(firstRow < 1 ? firstRow : lastRow) + " is outside 1 to " +
                std::to_string(kMaxRows));
  if (styleID != 0 && styleID != kBoldStyle) return fail("style " + std::to_string(styleID) + " does not exist");
  auto& rows = (*s)->rows;
  if (rows.size() < static_cast<std::size_t>(lastRow)) rows.resize(static_cast<std::size_t>(lastRow));
  for (int r = firstRow; r <= lastRow; ++r) rows[static_cast<std::size_t>(r - 1)].style = styleID;
  return {};
}

Result<> Workbook::SetColWidth(std::string_view sheet, std::string_view startCol, std::string_view endCol,
                               double width) {
  auto s = impl_->find(sheet);
  if (!s) return std::unexpected(s.error());
  auto a = ColumnNameToNumber(startCol);
  if (!a) return std::unexpected(a.error());
  auto b = ColumnNameToNumber(endCol);
  if (!b) return std::unexpected(b.error());
  if (!(width >= 0) || width > kMaxColumnWidth)
    return fail("column width " + internal::shortestPlain(std::isfinite(width) ? width : 0) +
                " is outside 0 to 255");
  int lo = std::min(*a, *b), hi = std::max(*a, *b);
  for (int c = lo; c <= hi; ++c) (*s)->widths[c] = width;
  return {};
}

Result<Grid> Workbook::GetRows(std::string_view sheet) const {
  auto s = impl_->find(sheet);
  if (!s) return std::unexpected(s.error());
  Grid out;
  const auto& rows = (*s)->rows;
  std::size_t last = 0;
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (const Cell& c : rows[r].cells)
      if (c.kind != CellKind::Empty) last = r + 1;
  out.resize(last);
  for (std::size_t r = 0; r < last; ++r) {
    const auto& cells = rows[r].cells;
    std::size_t end = cells.size();
    while (end > 0 && cells[end - 1].kind == CellKind::Empty) --end;
    for (std::size_t c = 0; c < end; ++c) out[r].push_back(displayed(cells[c]));
  }
  return out;
}

Result<Grid> Workbook::GetCols(std::string_view sheet) const {
  auto s = impl_->find(sheet);
  if (!s) return std::unexpected(s.error());
  Grid out;
  const auto& rows = (*s)->rows;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& cells = rows[r].cells;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (cells[c].kind == CellKind::Empty) continue;
      if (out.size() <= c) out.resize(c + 1);
      out[c].resize(r + 1);
      out[c][r] = displayed(cells[c]);
    }
  }
  return out;
}

void Workbook::SetDocProps(DocProps props) { impl_->props = std::move(props); }

namespace {

// A workbook part deflated by libdeflate (several times faster than zlib at
// the same level), handed to libzip as data that is already compressed: libzip
// then stores it as it is, with the size and checksum given here.
struct DeflatedPart {
  std::string data;
  zip_uint64_t size = 0;
  uint32_t crc = 0;
  zip_uint64_t pos = 0;
};

zip_int64_t deflatedPartSource(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* part = static_cast<DeflatedPart*>(userdata);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      part->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const zip_uint64_t n = std::min<zip_uint64_t>(len, part->data.size() - part->pos);
      std::memcpy(data, part->data.data() + part->pos, n);
      part->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = part->size;
      st->comp_size = part->data.size();
      st->comp_method = ZIP_CM_DEFLATE;
      st->crc = part->crc;
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(nullptr, data, len);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return -1;
  }
}

Result<DeflatedPart> deflatePart(const std::string& data, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(std::clamp(level, 1, 12));
  if (!c) return fail("allocate compressor");
  DeflatedPart part;
  part.data.resize(libdeflate_deflate_compress_bound(c, data.size()));
  const std::size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), part.data.data(), part.data.size());
  libdeflate_free_compressor(c);
  if (n == 0) return fail("compress workbook part");
  part.data.resize(n);
  part.size = data.size();
  part.crc = libdeflate_crc32(0, data.data(), data.size());
  return part;
}

}  // namespace

Result<std::string> Workbook::WriteToBuffer(int compressionLevel, const std::string& extension) const {
  const char* mainType = mainContentType(extension);
  if (!mainType) return fail("unsupported workbook file extension " + internal::quoteName(extension));
  const auto& sheets = impl_->sheets;
  if (sheets.empty()) return fail("workbook has no sheets");

  // Parts stay alive until the archive is closed: libzip reads them then.
  std::vector<std::pair<std::string, std::string>> parts;
  parts.emplace_back("[Content_Types].xml", contentTypesXml(sheets.size(), mainType));
  parts.emplace_back("_rels/.rels", rootRelsXml());
  parts.emplace_back("docProps/core.xml", coreXml(impl_->props));
  parts.emplace_back("xl/workbook.xml", workbookXml(sheets));
  parts.emplace_back("xl/_rels/workbook.xml.rels", workbookRelsXml(sheets.size()));
  parts.emplace_back("xl/styles.xml", stylesXml());
  for (std::size_t i = 0; i < sheets.size(); ++i)
    parts.emplace_back("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", sheetXml(sheets[i]));

  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* mem = zip_source_buffer_create(nullptr, 0, 0, &ze);
  if (!mem) {
    std::string msg = zipErrorText(&ze);
    zip_error_fini(&ze);
    return fail("create zip buffer: " + msg);
  }
  zip_t* za = zip_open_from_source(mem, ZIP_TRUNCATE, &ze);
  if (!za) {
    std::string msg = zipErrorText(&ze);
    zip_error_fini(&ze);
    zip_source_free(mem);
    return fail("create zip archive: " + msg);
  }
  zip_error_fini(&ze);
  zip_source_keep(mem);  // the archive's close must not free the buffer we read afterwards

  auto abandon = [&](std::string msg) {
    zip_discard(za);
    zip_source_free(mem);
    return fail(std::move(msg));
  };
  // Deflated parts stay alive until the archive is closed: libzip reads them then.
  std::vector<DeflatedPart> deflated;
  deflated.reserve(parts.size());
  for (auto& [name, data] : parts) {
    auto part = deflatePart(data, compressionLevel);
    if (!part) return abandon(name + ": " + part.error().text);
    std::string().swap(data);
    deflated.push_back(std::move(*part));
    zip_source_t* src = zip_source_function(za, deflatedPartSource, &deflated.back());
    if (!src) return abandon("add " + name + ": " + zip_strerror(za));
    if (zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
      zip_source_free(src);
      return abandon("add " + name + ": " + zip_strerror(za));
    }
  }
  if (zip_close(za) != 0) return abandon(std::string("write zip archive: ") + zip_strerror(za));

  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(mem, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || zip_source_open(mem) != 0) {
    zip_source_free(mem);
    return fail("read zip buffer");
  }
  out.resize(st.size);
  const zip_int64_t n = zip_source_read(mem, out.data(), st.size);
  zip_source_close(mem);
  zip_source_free(mem);
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) return fail("read zip buffer");
  return out;
}

Result<> Workbook::SaveAs(const std::string& path, int compressionLevel) const {
  const std::string ext = lowerExtension(path);
  if (!mainContentType(ext))
    return fail("unsupported workbook file extension " + internal::quoteName(ext) + " of " + internal::quoteName(path));
  auto bytes = WriteToBuffer(compressionLevel, ext);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto w = osfile::WriteFileAtomic(path, *bytes); !w) return fail(w.error().text);
  return {};
}

}  // namespace xlsx
