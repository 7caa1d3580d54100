#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <pugixml.hpp>

#include "platform/file/file.hpp"
#include "platform/mem/pages.hpp"
#include "platform/xlsx/internal.hpp"
#include "platform/xlsx/xlsx.hpp"

namespace xlsx {

using internal::fail;
using internal::quoteName;

namespace {

// The part of a tag or attribute name after its namespace prefix.
std::string_view localName(const char* name) {
  std::string_view n(name);
  const auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

pugi::xml_node child(pugi::xml_node parent, std::string_view local) {
  for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element && localName(n.name()) == local) return n;
  return {};
}

pugi::xml_attribute attr(pugi::xml_node node, std::string_view local, bool prefixed = false) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    const std::string_view name(a.name());
    const bool hasPrefix = name.find(':') != std::string_view::npos;
    if (localName(a.name()) == local && hasPrefix == prefixed) return a;
  }
  return {};
}

// Folder of a part name, with its trailing slash ("xl/" for "xl/workbook.xml").
std::string folderOf(std::string_view part) {
  const auto slash = part.find_last_of('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// A relationship target resolved against the folder of its source part.
std::string resolvePart(std::string_view folder, std::string_view target) {
  std::string joined = !target.empty() && target.front() == '/' ? std::string(target.substr(1))
                                                                 : std::string(folder) + std::string(target);
  std::vector<std::string> segs;
  std::size_t start = 0;
  while (start <= joined.size()) {
    auto slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string seg = joined.substr(start, slash - start);
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(std::move(seg));
    }
    start = slash + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (i) out.push_back('/');
    out += segs[i];
  }
  return out;
}

// The text of a shared-string item or an inline string: its own <t> or the
// <t> of each rich-text run; phonetic hints are not part of the text.
std::string stringItemText(pugi::xml_node si) {
  std::string out;
  for (pugi::xml_node n = si.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    const auto name = localName(n.name());
    if (name == "t") {
      out += n.child_value();
    } else if (name == "r") {
      if (pugi::xml_node t = child(n, "t")) out += t.child_value();
    }
  }
  return internal::decodeEscapedText(out);
}

// A text of n bytes filled by fill(p, n); empty when fill fails.
template <class Fill>
std::string uninitialized(std::size_t n, Fill&& fill) {
  std::string s;
  s.reserve(n);
  mem::PreferHugePages(s.data(), n);
  s.resize_and_overwrite(n, [&](char* p, std::size_t len) { return fill(p, len) ? len : 0; });
  return s;
}

struct Entry {
  int row;
  int col;
  std::string text;
};

}  // namespace

struct Reader::Impl {
  zip_t* za = nullptr;
  ReadLimits limits;
  struct SheetRef {
    std::string name;
    std::string part;
  };
  std::vector<SheetRef> sheets;
  std::string sharedStringsPart;
  mutable std::optional<std::vector<std::string>> shared;

  ~Impl() {
    if (za) zip_discard(za);
  }

  // The usual case, a deflated entry whose header tells the truth, inflated in
  // one go by libdeflate (about twice as fast as streaming through zlib) into
  // exactly the declared size, checksum verified. Anything else (stored
  // entries, sizes that do not match, damaged data) answers nullopt and goes
  // the streaming way, which enforces the limits and reports the error.
  std::optional<std::string> inflateWhole(zip_int64_t idx, const zip_stat_t& st) const {
    constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
    if ((st.valid & kNeeded) != kNeeded || st.comp_method != ZIP_CM_DEFLATE || st.size == 0) return std::nullopt;
    if (st.comp_size > st.size + (st.size >> 3) + 1024) return std::nullopt;  // not plausible for deflate
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(idx), ZIP_FL_COMPRESSED);
    if (!f) return std::nullopt;
    // Both buffers are written once, front to back: no zero fill first, and
    // large ones on huge pages.
    std::string raw = uninitialized(static_cast<std::size_t>(st.comp_size), [&](char* p, std::size_t n) {
      const zip_int64_t got = zip_fread(f, p, n);
      return got >= 0 && static_cast<zip_uint64_t>(got) == n;
    });
    zip_fclose(f);
    if (raw.size() != st.comp_size) return std::nullopt;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (!d) return std::nullopt;
    std::string out = uninitialized(static_cast<std::size_t>(st.size), [&](char* p, std::size_t n) {
      return libdeflate_deflate_decompress(d, raw.data(), raw.size(), p, n, nullptr) == LIBDEFLATE_SUCCESS;
    });
    libdeflate_free_decompressor(d);
    if (out.size() != st.size) return std::nullopt;
    if (libdeflate_crc32(0, out.data(), out.size()) != st.crc) return std::nullopt;
    return out;
  }

  // Inflates one entry, never past the limit; the package and workbook
  // parts that only list sheets and relationships get a tighter one.
  Result<std::string> readEntry(const std::string& name, bool bulk = true) const {
    const zip_int64_t idx = zip_name_locate(za, name.c_str(), ZIP_FL_NOCASE);
    if (idx < 0) return fail("zip entry " + quoteName(name) + " is missing");
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(idx), 0, &st) != 0)
      return fail("read zip entry " + quoteName(name) + ": " + zip_strerror(za));
    constexpr uint64_t kListingPartBytes = uint64_t{64} << 20;
    const uint64_t limit = bulk ? limits.maxEntryBytes : std::min(limits.maxEntryBytes, kListingPartBytes);
    auto tooLarge = [&] {
      return fail("zip entry " + quoteName(name) + " inflates to more than " + std::to_string(limit) +
                  " bytes, the limit for one workbook part");
    };
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limit) return tooLarge();
    if (auto fast = inflateWhole(idx, st)) return std::move(*fast);
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(idx), 0);
    if (!f) return fail("read zip entry " + quoteName(name) + ": " + zip_strerror(za));
    std::string out;
    // The declared size is only a hint: a forged header must not make us
    // reserve more than the limit, nor read past it.
    if (st.valid & ZIP_STAT_SIZE) out.reserve(static_cast<std::size_t>(std::min<uint64_t>(st.size, limit)));
    constexpr std::size_t kChunk = 1 << 16;
    while (true) {
      const std::size_t old = out.size();
      out.resize(old + kChunk);
      const zip_int64_t n = zip_fread(f, out.data() + old, kChunk);
      if (n < 0) {
        std::string msg = zip_file_strerror(f);
        zip_fclose(f);
        return fail("read zip entry " + quoteName(name) + ": " + msg);
      }
      out.resize(old + static_cast<std::size_t>(n));
      if (out.size() > limit) {
        zip_fclose(f);
        return tooLarge();
      }
      if (n == 0) break;
    }
    zip_fclose(f);
    return out;
  }

  // Parses a part in place; `buf` must outlive the document.
  Result<std::unique_ptr<pugi::xml_document>> parse(const std::string& name, std::string& buf) const {
    auto doc = std::make_unique<pugi::xml_document>();
    const unsigned flags = pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata_single;
    const pugi::xml_parse_result r = doc->load_buffer_inplace(buf.data(), buf.size(), flags, pugi::encoding_auto);
    if (!r)
      return fail("parse " + name + ": " + r.description() + " at byte " + std::to_string(r.offset));
    // Entities are never expanded; a document that declares any (or any
    // document type) is not one a spreadsheet writes.
    for (pugi::xml_node n = doc->first_child(); n; n = n.next_sibling())
      if (n.type() == pugi::node_doctype)
        return fail("parse " + name + ": document type declarations are not allowed");
    return doc;
  }

  Result<const std::vector<std::string>*> sharedStrings() const {
    if (shared) return &*shared;
    std::vector<std::string> items;
    if (!sharedStringsPart.empty() && zip_name_locate(za, sharedStringsPart.c_str(), ZIP_FL_NOCASE) >= 0) {
      auto buf = readEntry(sharedStringsPart);
      if (!buf) return std::unexpected(buf.error());
      auto doc = parse(sharedStringsPart, *buf);
      if (!doc) return std::unexpected(doc.error());
      pugi::xml_node sst = (*doc)->document_element();
      for (pugi::xml_node si = sst.first_child(); si; si = si.next_sibling())
        if (si.type() == pugi::node_element && localName(si.name()) == "si") items.push_back(stringItemText(si));
    }
    shared = std::move(items);
    return &*shared;
  }

  Result<const SheetRef*> findSheet(std::string_view name) const {
    for (const SheetRef& s : sheets)
      if (internal::sameSheetName(s.name, name)) return &s;
    return fail("sheet " + quoteName(name) + " does not exist", ErrorKind::SheetNotFound);
  }

  // Hands every filled cell of a sheet to `sink(row, col, text)` in the
  // order of the file, after telling `prepare` the size of the sheet's XML.
  // Texts are made for every cell, so a damaged cell fails the read
  // wherever it is.
  template <class Prepare, class Sink>
  Result<> eachCell(std::string_view sheetName, Prepare&& prepare, Sink&& sink) const {
    auto ref = findSheet(sheetName);
    if (!ref) return std::unexpected(ref.error());
    auto buf = readEntry((*ref)->part);
    if (!buf) return std::unexpected(buf.error());
    auto doc = parse((*ref)->part, *buf);
    if (!doc) return std::unexpected(doc.error());
    pugi::xml_node data = child((*doc)->document_element(), "sheetData");
    prepare(buf->size());

    const std::vector<std::string>* sst = nullptr;
    int rowNum = 0;
    for (pugi::xml_node row = data.first_child(); row; row = row.next_sibling()) {
      if (row.type() != pugi::node_element || localName(row.name()) != "row") continue;
      if (pugi::xml_attribute r = attr(row, "r")) {
        const std::string_view v = r.value();
        int n = 0;
        const auto res = std::from_chars(v.data(), v.data() + v.size(), n);
        if (res.ec != std::errc() || res.ptr != v.data() + v.size() || n < 1 || n > kMaxRows)
          return fail("sheet " + quoteName(sheetName) + ": invalid row number " + quoteName(v));
        rowNum = n;
      } else {
        if (++rowNum > kMaxRows) return fail("sheet " + quoteName(sheetName) + " has more than the maximum rows");
      }
      int colNum = 0;
      for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element || localName(c.name()) != "c") continue;
        if (pugi::xml_attribute r = attr(c, "r")) {
          auto at = CellNameToCoordinates(r.value());
          if (!at) return fail("sheet " + quoteName(sheetName) + ": " + at.error().text);
          if (at->second != rowNum)
            return fail("sheet " + quoteName(sheetName) + ": cell " + quoteName(r.value()) + " is not in row " +
                        std::to_string(rowNum));
          colNum = at->first;
        } else {
          if (++colNum > kMaxColumns)
            return fail("sheet " + quoteName(sheetName) + " has more than the maximum columns");
        }
        const std::string_view type = attr(c, "t").value();
        pugi::xml_node v = child(c, "v");
        std::string text;
        if (type == "inlineStr") {
          pugi::xml_node is = child(c, "is");
          if (!is) continue;
          text = stringItemText(is);
        } else {
          if (!v) continue;
          const std::string_view val = v.child_value();
          if (type == "s") {
            if (!sst) {
              auto s = sharedStrings();
              if (!s) return std::unexpected(s.error());
              sst = *s;
            }
            std::size_t idx = 0;
            const auto res = std::from_chars(val.data(), val.data() + val.size(), idx);
            if (res.ec != std::errc() || res.ptr != val.data() + val.size() || idx >= sst->size())
              return fail("sheet " + quoteName(sheetName) + ": shared string " + quoteName(val) + " of cell " +
                          quoteName(attr(c, "r").value()) + " does not exist");
            text = (*sst)[idx];
          } else if (type == "b") {
            text = (val == "1" || val == "true") ? "TRUE" : "FALSE";
          } else if (type == "str") {
            text = internal::decodeEscapedText(val);
          } else if (type == "e" || type == "d") {
            text = val;
          } else {
            double d = 0;
            const auto res = std::from_chars(val.data(), val.data() + val.size(), d);
            if (res.ec == std::errc() && res.ptr == val.data() + val.size())
              text = DisplayNumber(d);
            else
              text = val;
          }
        }
        sink(rowNum, colNum, std::move(text));
      }
    }
    return {};
  }

  // Every filled cell of a sheet, ordered by row and column; a later cell at
  // the same place replaces an earlier one.
  Result<std::vector<Entry>> cells(std::string_view sheetName) const {
    std::vector<Entry> out;
    auto ok = eachCell(sheetName, [](std::size_t) {}, [&](int row, int col, std::string&& text) {
      out.push_back(Entry{row, col, std::move(text)});
    });
    if (!ok) return std::unexpected(ok.error());
    std::stable_sort(out.begin(), out.end(),
                     [](const Entry& a, const Entry& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
    // Keep the last of duplicates.
    std::vector<Entry> unique;
    unique.reserve(out.size());
    for (auto& e : out) {
      if (!unique.empty() && unique.back().row == e.row && unique.back().col == e.col)
        unique.back() = std::move(e);
      else
        unique.push_back(std::move(e));
    }
    return unique;
  }

  Result<> checkPadding(std::string_view sheet, uint64_t padding) const {
    if (padding > limits.maxPaddingCells)
      return fail("sheet " + quoteName(sheet) + " is too sparse: reading it would take more than " +
                  std::to_string(limits.maxPaddingCells) + " empty cells");
    return {};
  }
};

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Reader::~Reader() = default;
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;

Result<Reader> Reader::Open(const std::string& path, ReadLimits limits) {
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  // A folder, pipe or device is refused up front: the archive reader would
  // block on a pipe and says only "Operation not supported" of a folder. A
  // file that cannot be opened at all gets the archive reader's own words.
  if (auto fd = osfile::OpenFileForReading(path)) {
    struct stat st {};
    const bool folder = ::fstat(*fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(*fd);
    if (folder) return fail("open " + path + ": " + std::strerror(EISDIR));
  } else if (::access(path.c_str(), F_OK) == 0) {
    return fail("open " + path + ": " + fd.error());
  }
  int code = 0;
  impl->za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!impl->za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return fail("open " + path + ": " + msg);
  }

  // The package's relationships name the workbook part.
  std::string workbookPart = "xl/workbook.xml";
  if (zip_name_locate(impl->za, "_rels/.rels", ZIP_FL_NOCASE) >= 0) {
    auto buf = impl->readEntry("_rels/.rels", false);
    if (!buf) return std::unexpected(buf.error());
    auto doc = impl->parse("_rels/.rels", *buf);
    if (!doc) return std::unexpected(doc.error());
    for (pugi::xml_node rel = (*doc)->document_element().first_child(); rel; rel = rel.next_sibling()) {
      const std::string_view type = attr(rel, "Type").value();
      if (type.ends_with("/officeDocument")) {
        workbookPart = resolvePart("", attr(rel, "Target").value());
        break;
      }
    }
  }
  if (zip_name_locate(impl->za, workbookPart.c_str(), ZIP_FL_NOCASE) < 0)
    return fail("open " + path + ": not a workbook (no part " + workbookPart + ")");

  const std::string folder = folderOf(workbookPart);
  const std::string relsPart = folder + "_rels/" + workbookPart.substr(folder.size()) + ".rels";
  std::vector<std::pair<std::string, std::string>> targets;  // id, part
  if (zip_name_locate(impl->za, relsPart.c_str(), ZIP_FL_NOCASE) >= 0) {
    auto buf = impl->readEntry(relsPart, false);
    if (!buf) return std::unexpected(buf.error());
    auto doc = impl->parse(relsPart, *buf);
    if (!doc) return std::unexpected(doc.error());
    for (pugi::xml_node rel = (*doc)->document_element().first_child(); rel; rel = rel.next_sibling()) {
      if (rel.type() != pugi::node_element) continue;
      const std::string part = resolvePart(folder, attr(rel, "Target").value());
      if (std::string_view(attr(rel, "Type").value()).ends_with("/sharedStrings")) impl->sharedStringsPart = part;
      targets.emplace_back(attr(rel, "Id").value(), part);
    }
  }
  if (impl->sharedStringsPart.empty()) impl->sharedStringsPart = folder + "sharedStrings.xml";

  auto buf = impl->readEntry(workbookPart, false);
  if (!buf) return std::unexpected(buf.error());
  auto doc = impl->parse(workbookPart, *buf);
  if (!doc) return std::unexpected(doc.error());
  pugi::xml_node sheets = child((*doc)->document_element(), "sheets");
  int n = 0;
  for (pugi::xml_node s = sheets.first_child(); s; s = s.next_sibling()) {
    if (s.type() != pugi::node_element || localName(s.name()) != "sheet") continue;
    ++n;
    const std::string_view id = attr(s, "id", true).value();
    std::string part;
    for (const auto& [tid, tpart] : targets)
      if (tid == id) part = tpart;
    if (part.empty()) part = folder + "worksheets/sheet" + std::to_string(n) + ".xml";
    impl->sheets.push_back(Impl::SheetRef{attr(s, "name").value(), std::move(part)});
  }
  return Reader(std::move(impl));
}

std::vector<std::string> Reader::SheetNames() const {
  std::vector<std::string> names;
  for (const auto& s : impl_->sheets) names.push_back(s.name);
  return names;
}

Result<int> Reader::SheetIndex(std::string_view name) const {
  if (auto ok = internal::checkSheetName(name); !ok) return std::unexpected(ok.error());
  for (std::size_t i = 0; i < impl_->sheets.size(); ++i)
    if (internal::sameSheetName(impl_->sheets[i].name, name)) return static_cast<int>(i);
  return -1;
}

Result<Grid> Reader::GetRows(std::string_view sheet) const {
  auto cells = impl_->cells(sheet);
  if (!cells) return std::unexpected(cells.error());
  Grid out;
  if (cells->empty()) return out;
  uint64_t padding = static_cast<uint64_t>(cells->back().row) - 1;
  int lastRow = 0, lastCol = 0;
  for (const Entry& e : *cells) {
    if (e.row != lastRow) {
      lastRow = e.row;
      lastCol = 0;
    }
    padding += static_cast<uint64_t>(e.col - lastCol - 1);
    lastCol = e.col;
  }
  if (auto ok = impl_->checkPadding(sheet, padding); !ok) return std::unexpected(ok.error());
  out.resize(static_cast<std::size_t>(cells->back().row));
  for (Entry& e : *cells) {
    auto& row = out[static_cast<std::size_t>(e.row - 1)];
    row.resize(static_cast<std::size_t>(e.col));
    row.back() = std::move(e.text);
  }
  return out;
}

Result<std::string> Reader::ColumnText(std::string_view sheet, int col, std::size_t spare) const {
  // Written sheets list their rows in order, so the texts are appended as
  // they come: no cell is held apart and no grid is built. Rows out of order
  // or a cell given twice take the sorting way below.
  std::string out;
  int lastRow = 0;
  bool inOrder = true;
  // The XML is longer than the texts it holds (but for numbers, which may
  // print longer), so its size is a good first capacity.
  auto prepare = [&](std::size_t xmlBytes) {
    out.reserve(xmlBytes + spare);
    mem::PreferHugePages(out.data(), out.capacity());
  };
  auto ok = impl_->eachCell(sheet, prepare, [&](int row, int c, std::string&& text) {
    if (c != col || !inOrder) return;
    if (row <= lastRow) {
      inOrder = false;
      return;
    }
    lastRow = row;
    out += text;
  });
  if (!ok) return std::unexpected(ok.error());
  if (!inOrder) {
    auto cells = impl_->cells(sheet);
    if (!cells) return std::unexpected(cells.error());
    out.clear();
    for (const Entry& e : *cells)
      if (e.col == col) out += e.text;
  }
  out.reserve(out.size() + spare);
  return out;
}

Result<Grid> Reader::GetCols(std::string_view sheet) const {
  auto cells = impl_->cells(sheet);
  if (!cells) return std::unexpected(cells.error());
  Grid out;
  int maxCol = 0;
  for (const Entry& e : *cells) maxCol = std::max(maxCol, e.col);
  std::vector<int> lastRow(static_cast<std::size_t>(maxCol) + 1, 0);
  for (const Entry& e : *cells) lastRow[static_cast<std::size_t>(e.col)] = e.row;  // rows ascend
  uint64_t padding = 0;
  std::vector<uint64_t> filled(static_cast<std::size_t>(maxCol) + 1, 0);
  for (const Entry& e : *cells) ++filled[static_cast<std::size_t>(e.col)];
  for (int c = 1; c <= maxCol; ++c)
    padding += static_cast<uint64_t>(lastRow[static_cast<std::size_t>(c)]) - filled[static_cast<std::size_t>(c)];
  if (auto ok = impl_->checkPadding(sheet, padding); !ok) return std::unexpected(ok.error());
  out.resize(static_cast<std::size_t>(maxCol));
  for (int c = 1; c <= maxCol; ++c) out[static_cast<std::size_t>(c - 1)].resize(static_cast<std::size_t>(lastRow[static_cast<std::size_t>(c)]));
  for (Entry& e : *cells) out[static_cast<std::size_t>(e.col - 1)][static_cast<std::size_t>(e.row - 1)] = std::move(e.text);
  return out;
}

}  // namespace xlsx
