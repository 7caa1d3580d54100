#pragma once
// Runs a Python script with Debian's own interpreter, which carries the
// independent workbook library (python3-openpyxl) that interoperability
// tests check our files against.

#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace testing_support {

inline constexpr const char* kDebianPython = "/usr/bin/python3";

struct ScriptResult {
  int status = -1;
  std::string out;  // standard output; standard error is folded in
};

inline ScriptResult runPython(const TempDir& dir, const std::string& script, const std::vector<std::string>& args) {
  const std::string path = dir.file("script.py");
  writeFile(path, script);
  std::vector<std::string> words{path};
  words.insert(words.end(), args.begin(), args.end());
  std::string cmd = kDebianPython;
  for (const auto& a : words) {
    cmd += " '";
    cmd += a;
    cmd += '\'';
  }
  cmd += " 2>&1";
  ScriptResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = pclose(p);
  return r;
}

}  // namespace testing_support
