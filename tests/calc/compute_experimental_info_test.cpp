/*
 * Checks how typed-in experiment information, where durations, flows and amounts are texts,
 * becomes numbers or one error message. The tests start from a fully valid record, change a few
 * fields and pass it to ComputeExpInfo. On success they read the converted protocols, channels and
 * groups; on failure they compare the whole message, which chains the components from the
 * outermost inwards. They also cover the masked groups, which ComputeExpInfo derives by removing
 * the unused channels.
 */
#include "calc/compute_experimental_info.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

prof::Substance substance(const char* name, const char* duration) { return {name, name, duration}; }

// Must stay valid as a whole: the failing cases expect the message of their own edit, and another
// bad field reached earlier would be reported instead.
prof::ExpInfo validInfo() {
  prof::ExpInfo info;
  info.Title = "t";
  info.Purpose = "purpose";
  info.GeneralNote = "note";
  for (prof::Protocol* p : {&info.Protocols.Front, &info.Protocols.Back}) {
    p->Baseline = substance("G3", "90");
    p->Tests = prof::List<prof::Substance>{substance("G20", "90"), substance("Oligo", "40")};
    p->Final = substance("KCN", "30");
    p->SteadyStateBasisIndex = 1;
    p->O2Inflow = "21";
  }
  for (int i = 0; i < 8; ++i) info.Channels.push_back({"30", "100_islets", "200"});
  return info;
}

TEST(ComputeExpInfo, ValidInformationBecomesNumbers) {
  prof::ExpInfo in = validInfo();
  in.Protocols.Back.Tests.setEmpty();
  // Read as decimal despite the leading zeros, giving 7.
  in.Protocols.Back.Baseline.Duration = "007";
  in.Protocols.Back.O2Inflow = "-3";  // not bounded here; the oxygen algorithms check it
  in.Protocols.Back.SteadyStateBasisIndex = -4;
  in.Channels[0] = {"0", "tissue", "1e3"};
  // A flow may be 0 and -0 is not below it, whereas an amount must exceed 0. A leading plus is
  // accepted for amounts though not for durations.
  in.Channels[1] = {"-0", "retina", "+5"};
  // Hexadecimal floats are accepted: 0x1.8p1 is 1.5 * 2 = 3.
  in.Channels[2] = {".5", "eyecup", "0x1.8p1"};
  // Underscores between digits are dropped, so 2_5e-1 reads as 25e-1 = 2.5.
  in.Channels[3] = {"1_000", "tissue", "2_5e-1"};
  auto out = calc::ComputeExpInfo(in);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->Purpose, "purpose");
  EXPECT_EQ(out->GeneralNote, "note");
  EXPECT_EQ(out->Protocols.Front.Tests.size(), 2u);
  EXPECT_EQ(out->Protocols.Front.Tests[1].Duration, 40);
  EXPECT_EQ(out->Protocols.Front.Tests[1].Label, "Oligo");
  EXPECT_EQ(out->Protocols.Front.O2Inflow, 21);
  EXPECT_TRUE(out->Protocols.Back.Tests.empty());
  EXPECT_EQ(out->Protocols.Back.Baseline.Duration, 7);
  EXPECT_EQ(out->Protocols.Back.O2Inflow, -3);
  EXPECT_EQ(out->Protocols.Back.SteadyStateBasisIndex, -4);
  ASSERT_EQ(out->Channels.size(), 8u);
  EXPECT_EQ(out->Channels[0].Flow, 0);
  EXPECT_EQ(out->Channels[0].Amount, 1000);
  EXPECT_EQ(out->Channels[1].Amount, 5);
  EXPECT_EQ(out->Channels[2].Flow, 0.5);
  EXPECT_EQ(out->Channels[2].Amount, 3);
  EXPECT_EQ(out->Channels[3].Flow, 1000);
  EXPECT_EQ(out->Channels[3].Amount, 2.5);
  EXPECT_EQ(out->Channels[7].Tissue, "100_islets");
}

TEST(ComputeExpInfo, FirstInvalidInputIsNamedByItsComponentChain) {
  struct Case {
    const char* name;
    std::function<void(prof::ExpInfo&)> edit;
    const char* want;
  };
  // Durations are plain digit strings of at least 1: a sign, a blank or a decimal point makes them
  // not numeric, and so does 4294967296 = 2^32, which would wrap to 0 in 32 bits. Where a case
  // breaks two fields, the wanted message shows the order of checking: front before back,
  // protocols before channels, basis before amount.
  const std::vector<Case> cases = {
      {"empty front baseline duration", [](auto& i) { i.Protocols.Front.Baseline.Duration = ""; },
       "Protocols: Front: Baseline: Duration: input \"\" is not numeric"},
      {"back test 2 duration 0", [](auto& i) { i.Protocols.Back.Tests[1].Duration = "0"; },
       "Protocols: Back: Test Compound 2: Duration: input \"0\" < 1"},
      {"front final 2.5", [](auto& i) { i.Protocols.Front.Final.Duration = "2.5"; },
       "Protocols: Front: Final: Duration: input \"2.5\" is not numeric"},
      {"duration +7", [](auto& i) { i.Protocols.Front.Final.Duration = "+7"; },
       "Protocols: Front: Final: Duration: input \"+7\" is not numeric"},
      {"duration with a blank", [](auto& i) { i.Protocols.Front.Final.Duration = " 7"; },
       "Protocols: Front: Final: Duration: input \" 7\" is not numeric"},
      {"duration beyond 32 bits", [](auto& i) { i.Protocols.Front.Final.Duration = "4294967296"; },
       "Protocols: Front: Final: Duration: input \"4294967296\" is not numeric"},
      {"back O2 inflow 21%", [](auto& i) { i.Protocols.Back.O2Inflow = "21%"; },
       "Protocols: Back: O2 Inflow: input \"21%\" is not numeric"},
      {"front reported before back",
       [](auto& i) {
         i.Protocols.Back.O2Inflow = "x";
         i.Protocols.Front.Tests[0].Duration = "y";
       },
       "Protocols: Front: Test Compound 1: Duration: input \"y\" is not numeric"},
      {"protocols before channels",
       [](auto& i) {
         i.Channels[0].Flow = "-1";
         i.Protocols.Back.Final.Duration = "0";
       },
       "Protocols: Back: Final: Duration: input \"0\" < 1"},
      {"flow -1 in channel 3", [](auto& i) { i.Channels[2].Flow = "-1"; },
       "Channels: Channel 3: Flow Rate: input \"-1\" < 0"},
      {"flow with a decimal comma", [](auto& i) { i.Channels[3].Flow = "0,5"; },
       "Channels: Channel 4: Flow Rate: input \"0,5\" is not numeric"},
      {"basis islets in channel 1", [](auto& i) { i.Channels[0].Tissue = "islets"; },
       "Channels: Channel 1: Basis of Normalization: input \"islets\" has no match in [\"tissue\", \"retina\", "
       "\"eyecup\", \"100_islets\", \"100000_cells\", \"1000000_cells\"]"},
      {"basis checked before amount",
       [](auto& i) {
         // The match is case-sensitive, so Retina is not retina.
         i.Channels[1].Tissue = "Retina";
         i.Channels[1].Amount = "";
       },
       "Channels: Channel 2: Basis of Normalization: input \"Retina\" has no match in [\"tissue\", \"retina\", "
       "\"eyecup\", \"100_islets\", \"100000_cells\", \"1000000_cells\"]"},
      {"amount 0 in channel 8", [](auto& i) { i.Channels[7].Amount = "0"; },
       "Channels: Channel 8: Tissue Amount: input \"0\" \u2264 0"},
      {"empty amount", [](auto& i) { i.Channels[5].Amount = ""; },
       "Channels: Channel 6: Tissue Amount: input \"\" is not numeric"},
  };
  for (const Case& c : cases) {
    prof::ExpInfo in = validInfo();
    c.edit(in);
    auto out = calc::ComputeExpInfo(in);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().text, c.want) << c.name;
  }
}

TEST(ComputeExpInfo, NonFiniteFlowsAndAmountsAreNotNumeric) {
  // Such a value would pass both bound checks and spoil every result after.
  const char* texts[] = {"NaN", "nan", "-nan", "+NAN", "inf", "-Inf", "+INF", "infinity", "-InFiNiTy"};
  // Comparisons with NaN are false and +Inf is above both bounds, so the bounds cannot catch them.
  // -Inf would fail the flow bound with "< 0"; expecting "is not numeric" shows that finiteness is
  // tested first.
  for (const char* t : texts) {
    prof::ExpInfo in = validInfo();
    in.Channels[3].Flow = t;
    auto out = calc::ComputeExpInfo(in);
    ASSERT_FALSE(out) << t;
    EXPECT_EQ(out.error().text, std::string("Channels: Channel 4: Flow Rate: input \"") + t + "\" is not numeric");

    in = validInfo();
    // The record was made valid again first, as the bad flow of channel 4 would be reported before
    // the amount of channel 7.
    in.Channels[6].Amount = t;
    out = calc::ComputeExpInfo(in);
    ASSERT_FALSE(out) << t;
    EXPECT_EQ(out.error().text, std::string("Channels: Channel 7: Tissue Amount: input \"") + t + "\" is not numeric");
  }
}

TEST(ComputeExpInfo, AnEmptyChannelListIsValid) {
  prof::ExpInfo in = validInfo();
  // The list is null here, not just emptied, and must still count as zero channels.
  in.Channels.setNull();
  auto out = calc::ComputeExpInfo(in);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->Channels.empty());
}

TEST(ComputeExpInfo, MaskedGroupsDropTheUnusedChannels) {
  prof::ExpInfo in = validInfo();
  in.Groups.NoTissue = {"No tissue", {0, 4}};
  // Unused channels 4 and 6 cut the second group to nothing and {5, 6, 7} to {5, 7}, while the
  // repeated 1 in the first stays because masking does not remove duplicates.
  in.Groups.Replicates = prof::List<prof::Group>{{"A", {1, 2, 1}}, {"", {4}}, {"C", {5, 6, 7}}};
  in.Groups.Unused = {"Unused", {4, 6}};
  in.Groups.PoolNoTissueForBC = true;
  auto out = calc::ComputeExpInfo(in);
  ASSERT_TRUE(out);

  // The groups themselves are copied as typed, repeats and all.
  EXPECT_EQ(out->Groups.NoTissue.Channels, (std::vector<int64_t>{0, 4}));
  EXPECT_EQ(out->Groups.Replicates[0].Channels, (std::vector<int64_t>{1, 2, 1}));
  EXPECT_EQ(out->Groups.Unused.Channels, (std::vector<int64_t>{4, 6}));
  EXPECT_TRUE(out->Groups.PoolNoTissueForBC);

  const intr::MaskedGroups& m = out->MaskedGroups;
  EXPECT_EQ(m.NoTissue.Name, "No tissue");
  EXPECT_EQ(m.NoTissue.Channels, (std::vector<int64_t>{0}));
  // The emptied group keeps its place, so replicate positions are the same in Groups and
  // MaskedGroups.
  ASSERT_EQ(m.Replicates.size(), 3u);
  EXPECT_EQ(m.Replicates[0].Channels, (std::vector<int64_t>{1, 2, 1}));
  EXPECT_EQ(m.Replicates[1].Name, "");
  EXPECT_TRUE(m.Replicates[1].Channels.empty());
  EXPECT_EQ(m.Replicates[2].Channels, (std::vector<int64_t>{5, 7}));
  EXPECT_TRUE(m.PoolNoTissueForBC);
}

}  // namespace
