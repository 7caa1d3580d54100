// The enumerated texts of the schema generator's table against the
// validators that accept them: every listed text is accepted, the empty text
// exactly where the table says so (meaning what it says), and a refused text
// is answered with the very list the table holds. A value added to a
// validator without the table, or the other way round, fails here.

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "calc/compute_experimental_info.hpp"
#include "calc/compute_ocr_analysis.hpp"
#include "calc/compute_plot_editor.hpp"
#include "calc/load_concentration.hpp"
#include "common/text.hpp"
#include "schema/notes.hpp"

namespace {

// The validated value as a number, or the validator's error text.
using Outcome = std::expected<int64_t, std::string>;

Outcome tissue(const std::string& text) {
  auto r = calc::computeChannel(prof::Channel{"30", text, "1"});
  if (!r) return std::unexpected(r.error().text);
  return 0;
}

Outcome o2Method(const std::string& text) {
  prof::OCRAnalysis src;
  src.LifetimeFileName = "lifetimes.csv";
  src.Lifetime = prof::List<prof::List<double>>(
      std::vector<prof::List<double>>(8, std::vector<double>(40, 2.5)));
  src.KCN = {30, 30};
  src.O2ComputationMethod = text;
  src.SternVollmerParameters = {{"1", "0.5"}, {"1", "0.5"}};
  intr::OCRAnalysis dst;
  if (auto r = calc::computeOCRAnalysisInfo(dst, src); !r) return std::unexpected(r.error().text);
  return static_cast<int64_t>(dst.O2ComputationMethod);
}

Outcome missingData(const std::string& text) {
  auto r = calc::lookupConcMissingDataHandlingMethod(text);
  if (!r) return std::unexpected(r.error().text());
  return static_cast<int64_t>(*r);
}

prof::BarPlot barPlot(std::string location, std::string format) {
  prof::BarPlot b;
  b.BarValueLocation = std::move(location);
  b.BarValueFormat = std::move(format);
  b.XTickLabelWrapWidth = "10";
  return b;
}

Outcome barLocation(const std::string& text) {
  intr::BarPlot dst;
  if (auto r = calc::computeBarPlotEditor(barPlot(text, "simple"), dst); !r)
    return std::unexpected(r.error().text);
  return static_cast<int64_t>(dst.BarValueLocation);
}

Outcome barFormat(const std::string& text) {
  intr::BarPlot dst;
  if (auto r = calc::computeBarPlotEditor(barPlot("top", text), dst); !r)
    return std::unexpected(r.error().text);
  return static_cast<int64_t>(dst.BarValueFormat);
}

struct Case {
  const char* name;
  const schema::EnumSpec& spec;
  std::function<Outcome(const std::string&)> validate;
};

TEST(SchemaEnumTable, MatchesTheValidators) {
  const Case cases[] = {
      {"tissue bases", schema::TissueBases(), tissue},
      {"O2 computation methods", schema::O2ComputationMethods(), o2Method},
      {"missing data handling methods", schema::MissingDataHandlingMethods(), missingData},
      {"bar value locations", schema::BarValueLocations(), barLocation},
      {"bar value formats", schema::BarValueFormats(), barFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.spec.values.empty());
    for (const std::string& v : c.spec.values)
      EXPECT_TRUE(c.validate(v).has_value()) << v << ": " << c.validate(v).error();

    const std::string listed = " has no match in " + common::FormatStringSlice(c.spec.values);
    const Outcome refused = c.validate("no such value");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().ends_with(listed))
        << refused.error() << "\nwanted the end:" << listed;

    const Outcome empty = c.validate("");
    if (c.spec.emptyMeans.empty()) {
      ASSERT_FALSE(empty.has_value()) << "the empty text is accepted but the table does not say so";
      EXPECT_TRUE(empty.error().ends_with(listed)) << empty.error();
    } else {
      ASSERT_TRUE(empty.has_value()) << empty.error();
      EXPECT_EQ(*empty, *c.validate(c.spec.emptyMeans));
    }
  }
}

}  // namespace
