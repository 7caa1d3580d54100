/*
 * Assembles workbook archives in memory with libzip, without touching the disk. Sheet data is
 * wrapped into worksheet XML, joined with the fixed parts a workbook needs, and deflated into a
 * byte string. The size rewrite then works on those finished bytes, so it has to come after the
 * archive is built.
 */
#pragma once
// Builds zip archives entry by entry for workbook fixtures, including ones
// no honest writer makes (forged sizes, document type declarations).

#include <zip.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Zip bytes holding the entries in order, each deflated.
inline std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t ze;
  zip_error_init(&ze);
  // A buffer source with no initial data, which libzip grows as it writes the archive.
  zip_source_t* mem = zip_source_buffer_create(nullptr, 0, 0, &ze);
  zip_t* za = zip_open_from_source(mem, ZIP_TRUNCATE, &ze);
  if (!za) throw std::runtime_error("zip_open_from_source failed");
  // The archive owns the source once opened and releases it on close. This extra reference keeps
  // the buffer alive for reading back, and zip_source_free below gives it up.
  zip_source_keep(mem);
  for (const auto& [name, data] : entries) {
    // The final 0 means libzip neither copies nor frees the data. It reads the bytes during
    // zip_close, so the entries must stay unchanged until then.
    zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
    const zip_int64_t idx = zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);
  }
  // Deflating and writing happen here, so the buffer's size is known only after this call.
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
  zip_stat_t st;
  zip_stat_init(&st);
  zip_source_stat(mem, &st);
  zip_source_open(mem);
  std::string out(st.size, '\0');
  zip_source_read(mem, out.data(), st.size);
  zip_source_close(mem);
  zip_source_free(mem);
  zip_error_fini(&ze);
  return out;
}

// Rewrites the uncompressed size that the local and central headers declare
// for every entry named `name`, leaving the deflated data as it is.
inline void forgeUncompressedSize(std::string& zip, const std::string& name, uint32_t size) {
  // Zip fields are little-endian: 0x01020304 is stored as the bytes 04 03 02 01.
  auto put32 = [&](std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) zip[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // Going through unsigned char keeps bytes from 0x80 up from turning negative where char is
  // signed.
  auto get16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(zip[at]) | (static_cast<unsigned char>(zip[at + 1]) << 8));
  };
  // 46 is the fixed length of a central header. Local headers are shorter, 30 bytes, but central
  // ones follow them, so this bound skips neither kind.
  for (std::size_t i = 0; i + 46 <= zip.size(); ++i) {
    // Comparing the stored name length as well stops a name from matching a longer one that starts
    // with it, as "a.xml" would match "a.xml.rels".
    if (zip.compare(i, 4, "PK\x03\x04") == 0 && zip.compare(i + 30, name.size(), name) == 0 &&
        get16(i + 26) == name.size())
      put32(i + 22, size);
    // The central header holds the same fields at other offsets: size at 24, name length at 28,
    // name at 46.
    if (zip.compare(i, 4, "PK\x01\x02") == 0 && zip.compare(i + 46, name.size(), name) == 0 &&
        get16(i + 28) == name.size())
      put32(i + 24, size);
  }
}

// The parts of a minimal one-sheet workbook whose sheet XML is given.
inline std::vector<std::pair<std::string, std::string>> minimalWorkbookParts(const std::string& sheetName,
                                                                              const std::string& sheetXml) {
  // The parts chain by relationship: the package points to the workbook, whose r:id is looked up
  // in its own rels file and leads to the sheet. Both ids are rId1 without clashing, since each
  // rels file has its own scope. The sheet name goes in as it stands, so special characters must
  // arrive already escaped.
  return {
      {"[Content_Types].xml",
       R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
      {"_rels/.rels",
       R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
      {"xl/workbook.xml",
       R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name=")" +
           sheetName + R"(" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"},
      {"xl/worksheets/sheet1.xml", sheetXml},
  };
}

// Takes the inner XML of sheetData, such as row elements, and inserts it unescaped; an empty
// string gives a sheet without rows.
inline std::string sheetXmlWithData(const std::string& sheetData) {
  return R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
         sheetData + "</sheetData></worksheet>";
}

}  // namespace testing_support
