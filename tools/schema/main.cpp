// qdp-schema: writes the JSON Schemas of every request payload, reply and
// shared record (docs/schema/) and the generated key tables of the protocol
// reference (docs/protocol.md) from the engine's field declarations.
//
//   qdp-schema DOCS [OUT]
//
// Reads DOCS/protocol.md (the text around the generated blocks is kept) and
// writes OUT/protocol.md and OUT/schema/; OUT defaults to DOCS. The schema
// folder is written afresh, so files of records that are gone disappear.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "schema/generator.hpp"

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: qdp-schema DOCS [OUT]\n");
    return 2;
  }
  const fs::path docs = argv[1];
  const fs::path out = argc == 3 ? fs::path(argv[2]) : docs;
  try {
    const schema::Output gen = schema::Generate();
    const std::string protocol = schema::MergeBlocks(readFile(docs / "protocol.md"), gen);
    fs::remove_all(out / "schema");
    for (const auto& [path, node] : gen.files) writeFile(out / "schema" / path, node.pretty());
    writeFile(out / "protocol.md", protocol);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qdp-schema: %s\n", e.what());
    return 1;
  }
  return 0;
}
