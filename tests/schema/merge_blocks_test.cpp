// Regenerating the protocol reference rewrites only the generated blocks:
// the text written around them survives, stale block contents are replaced,
// blocks for new messages or records are added, and a block that nothing
// generates any more is refused rather than silently kept.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "schema/generator.hpp"

namespace {

std::string block(const schema::Output& out, const std::string& id) {
  for (const auto& [k, body] : out.blocks)
    if (k == id) return "<!-- generated: " + id + " -->\n" + body + "<!-- end generated -->";
  return {};
}

TEST(SchemaProtocolReference, RegenerationKeepsTheProseAroundTheBlocks) {
  const schema::Output out = schema::Generate();
  const std::string skeleton = schema::MergeBlocks("", out);
  ASSERT_EQ(schema::MergeBlocks(skeleton, out), skeleton);  // a fixed point

  // Prose added around the blocks, one block gone stale, one missing.
  std::string doc = skeleton;
  const std::string stale = block(out, "message 7");
  const std::string missing = block(out, "record prof.Plot");
  ASSERT_NE(doc.find(stale), std::string::npos);
  ASSERT_NE(doc.find(missing), std::string::npos);
  doc.replace(doc.find(stale), stale.size(),
              "Loads a file; see the notes below.\n\n<!-- generated: message 7 -->\nold "
              "table\n<!-- end generated -->"
              "\n\nNotes written by hand.");
  doc.erase(doc.find(missing), missing.size());
  doc.insert(0, "Written by hand at the top.\n\n");

  const std::string merged = schema::MergeBlocks(doc, out);
  EXPECT_NE(merged.find("Written by hand at the top.\n\n# Protocol reference"), std::string::npos);
  EXPECT_NE(
      merged.find("Loads a file; see the notes below.\n\n" + stale + "\n\nNotes written by hand."),
      std::string::npos);
  EXPECT_EQ(merged.find("old table"), std::string::npos);
  // The missing block comes back once, as a section at the end.
  const auto at = merged.find(missing);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(merged.find(missing, at + 1), std::string::npos);
  const std::string heading = "### prof.Plot\n\n";
  EXPECT_EQ(merged.substr(at - heading.size(), heading.size()), heading);
  EXPECT_EQ(schema::MergeBlocks(merged, out), merged);

  // A block nothing generates any more, and an unterminated one.
  EXPECT_THROW(
      schema::MergeBlocks(
          skeleton + "\n<!-- generated: record prof.Gone -->\nx\n<!-- end generated -->\n", out),
      std::runtime_error);
  EXPECT_THROW(schema::MergeBlocks(skeleton + "\n<!-- generated: message 7 -->\nx\n", out),
               std::runtime_error);
  std::string unclosed = skeleton;
  unclosed.insert(unclosed.find("<!-- generated: message 3 -->"),
                  "<!-- generated: message 2 -->\n");
  EXPECT_THROW(schema::MergeBlocks(unclosed, out), std::runtime_error);
}

}  // namespace
