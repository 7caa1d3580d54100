#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <string>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <optional>

#include "platform/file/file.hpp"
#include "platform/xlsx/internal.hpp"
#include "platform/xlsx/xlsx.hpp"

// How a workbook is written: cells are held per sheet, compactly (16 bytes a
// cell; texts in a list beside them, or borrowed from the caller), only while
// the sheet is the newest one. When the next sheet is added the held sheet is
// written out as XML straight into a deflater, chunk by chunk, and its cells
// are released; saving does the same for the sheet still open. The XML of a
// sheet is never held whole, so a large "Profile" text costs one compressed
// copy and not several plain ones.
//
// The column widths of a sheet come before its rows in the file, but are
// known only when the sheet is complete (they are fitted to its cells). The
// rows are therefore compressed first, as one deflate stream, and the part is
// then prefixed with the head (declaration, widths, start of the rows) in
// stored (uncompressed) deflate blocks, which are byte-aligned and not final:
// together they form one valid deflate stream, whose checksum is combined
// from the two pieces.

namespace xlsx {

using internal::fail;

namespace {

enum class CellKind : uint8_t { Empty, Text, Borrowed, Number, Bool, NotFinite };

// A number, a flag (in ref) or the index of a text in the sheet's lists.
struct Cell {
  double num = 0;
  uint32_t ref = 0;
  CellKind kind = CellKind::Empty;
};
static_assert(sizeof(Cell) == 16);

struct Row {
  std::vector<Cell> cells;
  int style = 0;  // 0: the default style
};

// A workbook part, deflated, in pieces that are read one after the other.
struct DeflatedPart {
  std::vector<std::string> segments;
  uint64_t size = 0;  // uncompressed
  uint64_t compSize = 0;
  uint32_t crc = 0;
};

struct Sheet {
  std::string name;
  std::vector<Row> rows;
  std::vector<std::string> texts;
  std::vector<std::string_view> borrowed;
  std::map<int, double> widths;
  bool written = false;  // compressed into `part`, cells released
  DeflatedPart part;
};

Sheet namedSheet(std::string name) {
  Sheet s;
  s.name = std::move(name);
  return s;
}

constexpr int kBoldStyle = 1;
// The spreadsheet programs' limit on the characters of one cell (counted in
// UTF-16 units); a longer text makes them reject the workbook.
constexpr std::size_t kMaxCellUnits = 32767;

// Cuts a valid UTF-8 text so that it holds at most kMaxCellUnits UTF-16 units,
// between whole characters.
void cutToCellLimit(std::string& s) {
  if (s.size() <= kMaxCellUnits) return;  // never more units than bytes
  std::size_t units = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const std::size_t u = len == 4 ? 2 : 1;
    if (units + u > kMaxCellUnits) {
      s.resize(i);
      return;
    }
    units += u;
    i += len;
  }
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

std::string workbookXml(const std::vector<std::string>& sheets) {
  std::string x = kXmlHead;
  x += "<workbook xmlns=\"";
  x += kMainNs;
  x += "\" xmlns:r=\"";
  x += kRelNs;
  x += "\"><bookViews><workbookView activeTab=\"0\"/></bookViews><sheets>";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    x += "<sheet name=\"";
    internal::appendXmlAttr(x, sheets[i]);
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


// --- Displayed texts and their widths ---------------------------------------

const std::string_view kNotFiniteText = "#NUM!";

std::string_view cellText(const Sheet& s, const Cell& c) {
  return c.kind == CellKind::Text ? std::string_view(s.texts[c.ref]) : s.borrowed[c.ref];
}

std::string displayed(const Sheet& s, const Cell& c) {
  switch (c.kind) {
    case CellKind::Text:
    case CellKind::Borrowed: return std::string(cellText(s, c));
    case CellKind::Number: return DisplayNumber(c.num);
    case CellKind::Bool: return c.ref ? "TRUE" : "FALSE";
    case CellKind::NotFinite: return std::string(kNotFiniteText);
    case CellKind::Empty: break;
  }
  return {};
}

// floor(log10(|v|)) of a finite non-zero value. Comparing with the doubles
// nearest the powers of ten can be off by one only for those doubles
// themselves, whose displayed texts are short.
int decimalExponent(double v) {
  constexpr int kLow = -324, kHigh = 309;
  static const auto powers = [] {
    std::array<double, kHigh - kLow + 1> p{};
    for (int k = kLow; k <= kHigh; ++k)
      p[static_cast<std::size_t>(k - kLow)] = std::strtod(("1e" + std::to_string(k)).c_str(), nullptr);
    return p;  // 1e-324 reads as 0 and 1e309 as infinity, which ends both searches below
  }();
  auto pow10 = [&](int k) { return powers[static_cast<std::size_t>(k - kLow)]; };
  const double a = std::fabs(v);
  int e = std::clamp(static_cast<int>(std::floor(std::ilogb(a) * 0.30102999566398120)), kLow, kHigh - 1);
  while (e > kLow && a < pow10(e)) --e;
  while (e < kHigh - 1 && a >= pow10(e + 1)) ++e;
  return e;
}

// The most characters a number of this sign and decimal exponent can be
// shown with: 15 significant digits, a point, a sign, leading zeros below 1,
// and either trailing zeros of a whole number or an exponent above 1e15.
std::size_t numberWidthBound(double v) {
  const std::size_t sign = std::signbit(v) ? 1 : 0;
  const int e = decimalExponent(v);
  if (e >= 15) return sign + static_cast<std::size_t>(std::max(e + 2, 21));
  if (e >= 0) return sign + 16;
  return sign + static_cast<std::size_t>(16 - e);
}

std::size_t cellWidth(const Sheet& s, const Cell& c, std::size_t widest) {
  switch (c.kind) {
    case CellKind::Empty: return 0;
    case CellKind::Text:
    case CellKind::Borrowed: return internal::displayWidth(cellText(s, c));
    case CellKind::Bool: return c.ref ? 4 : 5;
    case CellKind::NotFinite: return kNotFiniteText.size();
    case CellKind::Number:
      if (c.num == 0) return 1;
      // Most values of a column cannot be wider than the widest one already
      // seen; only the others are formatted.
      if (numberWidthBound(c.num) <= widest) return 0;
      return internal::displayWidth(DisplayNumber(c.num));
  }
  return 0;
}

std::vector<std::size_t> columnWidths(const Sheet& s) {
  std::vector<std::size_t> widths;
  for (const Row& row : s.rows) {
    if (widths.size() < row.cells.size()) widths.resize(row.cells.size());
    for (std::size_t col = 0; col < row.cells.size(); ++col)
      widths[col] = std::max(widths[col], cellWidth(s, row.cells[col], widths[col]));
  }
  while (!widths.empty() && widths.back() == 0) widths.pop_back();
  return widths;
}

// --- Streaming deflate -------------------------------------------------------

// One chunk of a large part, deflated on its own: a raw deflate stream
// primed with the 32 KiB of text before it (so it compresses almost as well
// as one long stream) and ended byte-aligned and not final, so that the
// chunks of a part form one valid stream one after the other. The last chunk
// of a part is the final one.
struct DeflatedChunk {
  std::string out;
  uint32_t crc = 0;
  uint64_t size = 0;
  bool ok = false;
};

DeflatedChunk deflateChunk(std::string_view data, std::string_view dictionary, int level, bool last) {
  DeflatedChunk c;
  c.crc = libdeflate_crc32(0, data.data(), data.size());
  c.size = data.size();
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return c;
  if (!dictionary.empty() &&
      deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dictionary.data()),
                           static_cast<uInt>(dictionary.size())) != Z_OK) {
    deflateEnd(&zs);
    return c;
  }
  // Filled by deflate; not zeroed first.
  const std::size_t room = deflateBound(&zs, data.size()) + 16;
  c.out.resize_and_overwrite(room, [](char*, std::size_t n) { return n; });
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(c.out.data());
  zs.avail_out = static_cast<uInt>(c.out.size());
  const int r = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
  c.ok = last ? r == Z_STREAM_END : (r == Z_OK && zs.avail_in == 0 && zs.avail_out != 0);
  c.out.erase(zs.total_out);
  deflateEnd(&zs);
  return c;
}

// Collects a part's XML in a buffer that the writer appends to. A part that
// stays within one chunk is compressed in one go by libdeflate (about twice
// as fast as zlib at the same level). A larger one is cut into chunks that
// are deflated apart: a worker thread takes each chunk while the writer goes
// on formatting, and when the worker is still busy the writer deflates the
// chunk itself, so both cores compress a large text.
class PartStream {
 public:
  static constexpr std::size_t kChunk = std::size_t{1} << 20;
  static constexpr std::size_t kDictionary = 32768;

  explicit PartStream(int level) : level_(std::clamp(level, 1, 9)) { buf_.reserve(kChunk + (kChunk >> 4)); }
  ~PartStream() { stopWorker(); }
  PartStream(const PartStream&) = delete;
  PartStream& operator=(const PartStream&) = delete;

  std::string& buffer() { return buf_; }

  Result<> maybeFlush() {
    if (buf_.size() < kChunk) return {};
    std::string dictionary(dictionary_);
    dictionary_.assign(buf_.data() + buf_.size() - std::min(buf_.size(), kDictionary), std::min(buf_.size(), kDictionary));
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    std::unique_lock lock(m_);
    const std::size_t index = chunks_.size();
    chunks_.emplace_back();
    if (!slotFull_) {
      // The worker takes it; the buffer it finished with comes back.
      std::swap(slot_, buf_);
      slotDictionary_ = std::move(dictionary);
      slotIndex_ = index;
      slotFull_ = true;
      lock.unlock();
      cv_.notify_all();
      buf_.clear();
      return {};
    }
    lock.unlock();
    DeflatedChunk c = deflateChunk(buf_, dictionary, level_, false);
    buf_.clear();
    if (!c.ok) return fail("compress workbook part");
    lock.lock();
    chunks_[index] = std::move(c);
    return {};
  }

  // The part: `head` in stored blocks, then the compressed body.
  Result<DeflatedPart> finish(std::string_view head) {
    DeflatedPart part;
    part.segments.push_back(storedBlocks(head));
    uint32_t crc = libdeflate_crc32(0, head.data(), head.size());
    uint64_t size = head.size();
    if (chunks_.empty()) {
      libdeflate_compressor* c = libdeflate_alloc_compressor(level_);
      if (!c) return fail("allocate compressor");
      std::string out;
      std::size_t n = 0;
      out.resize_and_overwrite(libdeflate_deflate_compress_bound(c, buf_.size()), [&](char* p, std::size_t room) {
        n = libdeflate_deflate_compress(c, buf_.data(), buf_.size(), p, room);
        return n;
      });
      libdeflate_free_compressor(c);
      if (n == 0) return fail("compress workbook part");
      crc = static_cast<uint32_t>(
          crc32_combine(crc, libdeflate_crc32(0, buf_.data(), buf_.size()), static_cast<z_off_t>(buf_.size())));
      size += buf_.size();
      part.segments.push_back(std::move(out));
    } else {
      stopWorker();
      chunks_.push_back(deflateChunk(buf_, dictionary_, level_, true));
      for (DeflatedChunk& c : chunks_) {
        if (!c.ok) return fail("compress workbook part");
        crc = static_cast<uint32_t>(crc32_combine(crc, c.crc, static_cast<z_off_t>(c.size)));
        size += c.size;
        part.segments.push_back(std::move(c.out));
      }
      chunks_.clear();
    }
    std::string().swap(buf_);
    std::string().swap(slot_);
    part.crc = crc;
    part.size = size;
    for (const auto& s : part.segments) part.compSize += s.size();
    return part;
  }

 private:
  // Byte-aligned, non-final stored blocks holding `data`.
  static std::string storedBlocks(std::string_view data) {
    std::string out;
    out.reserve(data.size() + (data.size() / 65535 + 1) * 5);
    for (std::size_t at = 0; at < data.size();) {
      const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
      const auto len = static_cast<uint16_t>(n);
      const auto nlen = static_cast<uint16_t>(~len);
      out.push_back('\0');  // BFINAL 0, BTYPE 00 (stored), then padding to the byte
      out.push_back(static_cast<char>(len & 0xFF));
      out.push_back(static_cast<char>(len >> 8));
      out.push_back(static_cast<char>(nlen & 0xFF));
      out.push_back(static_cast<char>(nlen >> 8));
      out.append(data.substr(at, n));
      at += n;
    }
    return out;
  }

  // The worker: deflates the chunk handed over in the slot.
  void run() {
    std::unique_lock lock(m_);
    while (true) {
      cv_.wait(lock, [&] { return slotFull_ || stop_; });
      if (!slotFull_) return;  // stopped with nothing left
      const std::size_t index = slotIndex_;
      lock.unlock();
      DeflatedChunk c = deflateChunk(slot_, slotDictionary_, level_, false);
      lock.lock();
      chunks_[index] = std::move(c);
      slotFull_ = false;
      cv_.notify_all();
    }
  }

  // Waits for the chunk in hand and ends the worker.
  void stopWorker() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    worker_.join();
  }

  int level_;
  std::string buf_;
  std::string dictionary_;  // the last 32 KiB of the text before buf_
  // Written by the worker (at its slot index) and the writer, under m_;
  // the deque never moves an element it holds.
  std::deque<DeflatedChunk> chunks_;

  std::thread worker_;
  std::mutex m_;
  std::condition_variable cv_;
  std::string slot_;
  std::string slotDictionary_;
  std::size_t slotIndex_ = 0;
  bool slotFull_ = false;
  bool stop_ = false;
};

// --- Sheet XML ---------------------------------------------------------------

std::string sheetHead(const Sheet& s) {
  std::string x = kXmlHead;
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
  return x;
}

Result<DeflatedPart> writeSheet(const Sheet& s, int level) {
  PartStream stream(level);
  std::string& x = stream.buffer();
  std::vector<std::string> colNames;
  for (std::size_t r = 0; r < s.rows.size(); ++r) {
    const Row& row = s.rows[r];
    bool any = row.style != 0;
    for (const Cell& c : row.cells) any = any || c.kind != CellKind::Empty;
    if (!any) continue;
    char rowNum[24];
    const auto rn = std::to_chars(rowNum, rowNum + sizeof rowNum, r + 1);
    const std::string_view rowText(rowNum, static_cast<std::size_t>(rn.ptr - rowNum));
    x += "<row r=\"";
    x += rowText;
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
      x += rowText;
      x += '"';
      if (row.style != 0) {
        x += " s=\"";
        appendInt(x, row.style);
        x += '"';
      }
      switch (c.kind) {
        case CellKind::Text:
        case CellKind::Borrowed:
          x += " t=\"inlineStr\"><is><t xml:space=\"preserve\">";
          internal::appendXmlText(x, cellText(s, c));
          x += "</t></is></c>";
          break;
        case CellKind::Number:
          x += "><v>";
          internal::appendShortestPlain(x, c.num);
          x += "</v></c>";
          break;
        case CellKind::Bool:
          x += c.ref ? " t=\"b\"><v>1</v></c>" : " t=\"b\"><v>0</v></c>";
          break;
        case CellKind::NotFinite:
          // A number cell cannot hold it; the error value a spreadsheet shows
          // for an invalid number keeps the workbook valid and readable.
          x += " t=\"e\"><v>#NUM!</v></c>";
          break;
        case CellKind::Empty: break;
      }
      // A long text (a "Profile" piece) can pass the chunk within a row.
      if (auto f = stream.maybeFlush(); !f) return std::unexpected(f.error());
    }
    x += "</row>";
    if (auto f = stream.maybeFlush(); !f) return std::unexpected(f.error());
  }
  x += "</sheetData></worksheet>";
  return stream.finish(sheetHead(s));
}


}  // namespace

struct Workbook::Impl {
  std::vector<Sheet> sheets;
  DocProps props;
  int level = kDefaultCompressionLevel;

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
  // The sheet, when its cells are still held.
  template <class Self>
  static auto open(Self& self, std::string_view name) -> decltype(self.find(name)) {
    auto s = self.find(name);
    if (s && (*s)->written)
      return fail("sheet " + internal::quoteName(name) +
                  " was completed when the next sheet was added; its cells are no longer held");
    return s;
  }
};

Workbook::Workbook() : impl_(std::make_unique<Impl>()) { impl_->sheets.push_back(namedSheet("Sheet1")); }
Workbook::~Workbook() = default;
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;

void Workbook::SetCompressionLevel(int level) { impl_->level = level; }

Result<int> Workbook::NewSheet(std::string_view name) {
  if (auto ok = internal::checkSheetName(name); !ok) return std::unexpected(ok.error());
  auto& sheets = impl_->sheets;
  for (const Sheet& s : sheets)
    if (internal::sameSheetName(s.name, name)) return fail("sheet " + internal::quoteName(name) + " already exists");
  // The sheet before the new one is complete: write it out and release its
  // cells.
  if (!sheets.empty() && !sheets.back().written) {
    Sheet& last = sheets.back();
    auto part = writeSheet(last, impl_->level);
    if (!part) return std::unexpected(Error{"write sheet " + internal::quoteName(last.name) + ": " + part.error().text});
    last.part = std::move(*part);
    last.written = true;
    std::vector<Row>().swap(last.rows);
    std::vector<std::string>().swap(last.texts);
    std::vector<std::string_view>().swap(last.borrowed);
  }
  sheets.push_back(namedSheet(std::string(name)));
  return static_cast<int>(sheets.size() - 1);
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
  // Large texts move into the cell instead of being copied.
  return setCells(sheet, cell, std::span<Value>(&v, 1), true);
}

Result<> Workbook::SetSheetRow(std::string_view sheet, std::string_view startCell, std::span<const Value> values) {
  return setCells(sheet, startCell, std::span<Value>(const_cast<Value*>(values.data()), values.size()), false);
}

Result<> Workbook::setCells(std::string_view sheet, std::string_view startCell, std::span<Value> values,
                            bool movable) {
  auto found = Impl::open(*impl_, sheet);
  if (!found) return std::unexpected(found.error());
  Sheet& s = **found;
  auto at = CellNameToCoordinates(startCell);
  if (!at) return std::unexpected(at.error());
  const auto [col, row] = *at;
  if (static_cast<std::size_t>(col - 1) + values.size() > static_cast<std::size_t>(kMaxColumns))
    return fail("row of " + std::to_string(values.size()) + " values from " + std::string(startCell) +
                " passes the last column");
  if (s.rows.size() < static_cast<std::size_t>(row)) s.rows.resize(static_cast<std::size_t>(row));
  auto& cells = s.rows[static_cast<std::size_t>(row - 1)].cells;
  const std::size_t end = static_cast<std::size_t>(col - 1) + values.size();
  if (cells.size() < end) cells.resize(end);
  for (std::size_t i = 0; i < values.size(); ++i) {
    Value& v = values[i];
    Cell c;
    switch (v.kind()) {
      case Value::Kind::Empty: break;
      case Value::Kind::Text: {
        std::string text = movable ? std::move(v).takeText() : v.text();
        internal::replaceInvalidUtf8(text);
        cutToCellLimit(text);
        c.kind = CellKind::Text;
        c.ref = static_cast<uint32_t>(s.texts.size());
        s.texts.push_back(std::move(text));
        break;
      }
      case Value::Kind::BorrowedText:
        c.kind = CellKind::Borrowed;
        c.ref = static_cast<uint32_t>(s.borrowed.size());
        s.borrowed.push_back(v.view());
        break;
      case Value::Kind::Integer:
        c.kind = CellKind::Number;
        c.num = static_cast<double>(v.integer());
        break;
      case Value::Kind::Real:
        c.kind = std::isfinite(v.real()) ? CellKind::Number : CellKind::NotFinite;
        c.num = v.real();
        break;
      case Value::Kind::Bool:
        c.kind = CellKind::Bool;
        c.ref = v.flag() ? 1 : 0;
        break;
    }
    cells[static_cast<std::size_t>(col - 1) + i] = c;
  }
  return {};
}

Result<int> Workbook::NewStyle(const Style& style) { return style.Bold ? kBoldStyle : 0; }

Result<> Workbook::SetRowStyle(std::string_view sheet, int firstRow, int lastRow, int styleID) {
  auto found = Impl::open(*impl_, sheet);
  if (!found) return std::unexpected(found.error());
  if (firstRow > lastRow) std::swap(firstRow, lastRow);
  if (firstRow < 1 || lastRow > kMaxRows)
    return fail("row number " + std::to_string(firstRow < 1 ? firstRow : lastRow) + " is outside 1 to " +
                std::to_string(kMaxRows));
  if (styleID != 0 && styleID != kBoldStyle) return fail("style " + std::to_string(styleID) + " does not exist");
  auto& rows = (*found)->rows;
  if (rows.size() < static_cast<std::size_t>(lastRow)) rows.resize(static_cast<std::size_t>(lastRow));
  for (int r = firstRow; r <= lastRow; ++r) rows[static_cast<std::size_t>(r - 1)].style = styleID;
  return {};
}

Result<> Workbook::SetColWidth(std::string_view sheet, std::string_view startCol, std::string_view endCol,
                               double width) {
  auto found = Impl::open(*impl_, sheet);
  if (!found) return std::unexpected(found.error());
  auto a = ColumnNameToNumber(startCol);
  if (!a) return std::unexpected(a.error());
  auto b = ColumnNameToNumber(endCol);
  if (!b) return std::unexpected(b.error());
  if (!(width >= 0) || width > kMaxColumnWidth)
    return fail("column width " + internal::shortestPlain(std::isfinite(width) ? width : 0) +
                " is outside 0 to 255");
  int lo = std::min(*a, *b), hi = std::max(*a, *b);
  for (int c = lo; c <= hi; ++c) (*found)->widths[c] = width;
  return {};
}

Result<std::vector<std::size_t>> Workbook::ColumnDisplayWidths(std::string_view sheet) const {
  auto found = Impl::open(*impl_, sheet);
  if (!found) return std::unexpected(found.error());
  return columnWidths(**found);
}

Result<Grid> Workbook::GetRows(std::string_view sheet) const {
  auto found = Impl::open(*impl_, sheet);
  if (!found) return std::unexpected(found.error());
  const Sheet& s = **found;
  Grid out;
  const auto& rows = s.rows;
  std::size_t last = 0;
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (const Cell& c : rows[r].cells)
      if (c.kind != CellKind::Empty) last = r + 1;
  out.resize(last);
  for (std::size_t r = 0; r < last; ++r) {
    const auto& cells = rows[r].cells;
    std::size_t end = cells.size();
    while (end > 0 && cells[end - 1].kind == CellKind::Empty) --end;
    for (std::size_t c = 0; c < end; ++c) out[r].push_back(displayed(s, cells[c]));
  }
  return out;
}

Result<Grid> Workbook::GetCols(std::string_view sheet) const {
  auto found = Impl::open(*impl_, sheet);
  if (!found) return std::unexpected(found.error());
  const Sheet& s = **found;
  Grid out;
  const auto& rows = s.rows;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& cells = rows[r].cells;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (cells[c].kind == CellKind::Empty) continue;
      if (out.size() <= c) out.resize(c + 1);
      out[c].resize(r + 1);
      out[c][r] = displayed(s, cells[c]);
    }
  }
  return out;
}

void Workbook::SetDocProps(DocProps props) { impl_->props = std::move(props); }

namespace {

Result<DeflatedPart> deflateWhole(const std::string& data, int level) {
  PartStream stream(level);
  stream.buffer() = data;
  return stream.finish({});
}

void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// The zip container around parts that are already deflated, written piece by
// piece: a local header and the data of each part, then the central
// directory. Sizes and checksums are known before the data, so no data
// descriptors are needed. Workbooks stay far below the 4 GiB that the plain
// (non-64) format can describe; a larger one is refused.
Result<> writeZip(const std::vector<std::pair<std::string, const DeflatedPart*>>& parts,
                  const std::function<bool(std::string_view)>& write) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  const uint32_t dosTime = static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  const uint32_t dosDate =
      static_cast<uint32_t>(((std::max(tm.tm_year, 80) - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  constexpr uint64_t kLimit = 0xFFFFFFFFu;
  constexpr uint32_t kUtf8Names = 0x0800;

  std::string central;
  uint64_t offset = 0;
  auto fields = [&](std::string& out, const DeflatedPart& p, const std::string& name) {
    put16(out, 20);  // version needed: deflate
    put16(out, kUtf8Names);
    put16(out, 8);  // deflated
    put16(out, dosTime);
    put16(out, dosDate);
    put32(out, p.crc);
    put32(out, static_cast<uint32_t>(p.compSize));
    put32(out, static_cast<uint32_t>(p.size));
    put16(out, static_cast<uint32_t>(name.size()));
    put16(out, 0);  // no extra field
  };
  for (const auto& [name, part] : parts) {
    if (part->size > kLimit || part->compSize > kLimit || offset > kLimit)
      return fail("workbook of more than 4 GiB is not supported");
    std::string local;
    put32(local, 0x04034b50);
    fields(local, *part, name);
    local += name;
    if (!write(local)) return fail("write zip archive");
    for (const std::string& seg : part->segments)
      if (!seg.empty() && !write(seg)) return fail("write zip archive");

    put32(central, 0x02014b50);
    put16(central, (3 << 8) | 20);  // made by: Unix, version 2.0
    fields(central, *part, name);
    put16(central, 0);                  // no comment
    put16(central, 0);                  // disk 0
    put16(central, 0);                  // internal attributes
    put32(central, 0100644u << 16);     // a regular file, rw-r--r--
    put32(central, static_cast<uint32_t>(offset));
    central += name;
    offset += local.size() + part->compSize;
  }
  if (offset > kLimit || parts.size() > 0xFFFF) return fail("workbook of more than 4 GiB is not supported");
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<uint32_t>(parts.size()));
  put16(end, static_cast<uint32_t>(parts.size()));
  put32(end, static_cast<uint32_t>(central.size()));
  put32(end, static_cast<uint32_t>(offset));
  put16(end, 0);
  if (!write(central) || !write(end)) return fail("write zip archive");
  return {};
}

}  // namespace

namespace {

// Deflates every part of the workbook and writes the archive through
// `write`. Sheets still open are written here and keep their cells.
Result<> writeWorkbook(const Workbook::Impl& wb, const char* mainType, const std::function<bool(std::string_view)>& write);

}  // namespace

Result<std::string> Workbook::WriteToBuffer(const std::string& extension) const {
  const char* mainType = mainContentType(extension);
  if (!mainType) return fail("unsupported workbook file extension " + internal::quoteName(extension));
  std::string out;
  auto r = writeWorkbook(*impl_, mainType, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

Result<> Workbook::SaveAs(const std::string& path) const {
  const std::string ext = lowerExtension(path);
  const char* mainType = mainContentType(ext);
  if (!mainType)
    return fail("unsupported workbook file extension " + internal::quoteName(ext) + " of " + internal::quoteName(path));
  if (impl_->sheets.empty()) return fail("workbook has no sheets");
  // The archive goes straight into the temporary file that replaces the
  // target; it is never held whole in memory.
  auto w = osfile::WriteFileAtomicPieces(path, [&](const osfile::PieceWriter& write, std::string& reason) {
    auto r = writeWorkbook(*impl_, mainType, write);
    if (!r) reason = r.error().text;
    return r.has_value();
  });
  if (!w) return fail(w.error().text);
  return {};
}

namespace {

Result<> writeWorkbook(const Workbook::Impl& wb, const char* mainType, const std::function<bool(std::string_view)>& write) {
  const auto& sheets = wb.sheets;
  if (sheets.empty()) return fail("workbook has no sheets");
  std::vector<std::string> names;
  for (const Sheet& s : sheets) names.push_back(s.name);
  std::deque<DeflatedPart> own;  // stable addresses
  std::vector<std::pair<std::string, const DeflatedPart*>> parts;
  auto addSmall = [&](std::string name, const std::string& xml) -> Result<> {
    auto p = deflateWhole(xml, wb.level);
    if (!p) return fail(name + ": " + p.error().text);
    own.push_back(std::move(*p));
    parts.emplace_back(std::move(name), &own.back());
    return {};
  };
  for (auto r : {addSmall("[Content_Types].xml", contentTypesXml(sheets.size(), mainType)),
                 addSmall("_rels/.rels", rootRelsXml()), addSmall("docProps/core.xml", coreXml(wb.props)),
                 addSmall("xl/workbook.xml", workbookXml(names)),
                 addSmall("xl/_rels/workbook.xml.rels", workbookRelsXml(sheets.size())),
                 addSmall("xl/styles.xml", stylesXml())})
    if (!r) return r;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::string name = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
    if (sheets[i].written) {
      parts.emplace_back(std::move(name), &sheets[i].part);
      continue;
    }
    auto p = writeSheet(sheets[i], wb.level);
    if (!p) return fail(name + ": " + p.error().text);
    own.push_back(std::move(*p));
    parts.emplace_back(std::move(name), &own.back());
  }
  return writeZip(parts, write);
}

}  // namespace

}  // namespace xlsx
