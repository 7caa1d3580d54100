/*
 * Tests the pooling of several experiments into one meta analysis, first through the separate
 * steps and then through the whole computation. Each experiment owns eight consecutive pool
 * positions, so channel c of experiment e (both from 0) sits at e * 8 + c, and an experiment
 * without data still takes up its eight as empty channels. The step tests cover OCR padding and
 * KCN alignment, PSR pooling, and the mapping of group channels to pool positions. The last tests
 * run ComputeMetaAnalysis from profile entries and check what a failure at each stage leaves in
 * the destination, which many tests fill beforehand with marker values such as 42.
 */
#include "calc/compute_meta_analysis.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "support/meta_experiments.hpp"

namespace {

using testing_support::metaEntry;
using Lists = std::vector<std::vector<double>>;

// An experiment whose OCR channel c holds lengths[c] values c * 1000 + j.
intr::MetaExperiment ocrExperiment(const std::vector<std::size_t>& lengths, int64_t kcn) {
  intr::MetaExperiment e;
  for (std::size_t c = 0; c < lengths.size(); ++c) {
    std::vector<double> ch(lengths[c]);
    // With lengths far below 1000, no two values in an experiment are equal, so a shift by one
    // position or a swap of channels shows up in the comparisons.
    std::iota(ch.begin(), ch.end(), static_cast<double>(c * 1000));
    e.Data.OCR.OCR.push_back(std::move(ch));
  }
  // Only the first entry holds the KCN. If the 0 counted as a start too, a 100-value channel would
  // give a duration of 100 instead of the 30 that 100 - 70 gives.
  e.Data.OCR.KCN = {kcn, 0};
  return e;
}

// Every value is 1.5, so PSR experiments built here differ only in their times and number of
// channels. Comparing pool contents cannot tell one filled channel from another; it shows lengths
// and which positions are empty.
intr::MetaExperiment psrExperiment(std::vector<int64_t> times, std::size_t channels) {
  intr::MetaExperiment e;
  // The channel length is read from times, so this has to come before the next statement moves the
  // vector away.
  e.Data.PSR.PSR.assign(channels, std::vector<double>(times.size(), 1.5));
  e.Data.PSR.ConcTimes = std::move(times);
  return e;
}

// `pooled` is `original` with `front` copies of its first value before it and
// `back` copies of its last value after it.
void expectPadded(const std::vector<double>& pooled, const std::vector<double>& original, std::size_t front,
                  std::size_t back) {
  // The size is checked first because the loops index up to this length without bounds checks. A
  // failed ASSERT leaves only this helper, and the calling test goes on. An empty original is
  // allowed only with front and back 0, since front() and back() need a value.
  ASSERT_EQ(pooled.size(), front + original.size() + back);
  for (std::size_t j = 0; j < front; ++j) ASSERT_EQ(pooled[j], original.front()) << j;
  for (std::size_t j = 0; j < original.size(); ++j) ASSERT_EQ(pooled[front + j], original[j]) << j;
  for (std::size_t j = 0; j < back; ++j) ASSERT_EQ(pooled[front + original.size() + j], original.back()) << j;
}

// ------------------------------------------------------------- OCR pool

TEST(MetaOCRPool, EveryExperimentsKCNFallsOnOnePosition) {
  struct Side {
    std::size_t front, back;
  };
  // In the first case A has 100 - 70 = 30 values from its KCN on and C has 120 - 80 = 40. A gets
  // 10 at the back, then 10 at the front to reach 120, which moves its KCN from 70 to 80. In the
  // second case the tails are 40 and 30, so C grows to 130 at the back and A gets 30 at the front,
  // and both KCNs end at 90.
  const struct Case {
    const char* name;
    std::size_t lengthA;
    int64_t kcnA;
    std::size_t lengthC;
    int64_t kcnC;
    int64_t wantDuration;
    std::size_t wantLength;
    int64_t wantKCN;
    Side a, aShort, c;  // experiment A's full and 10-point shorter channel, experiment C's channels
  } cases[] = {
      // A's 30 points after KCN are padded to C's 40 at the end, then to
      // C's length at the front.
      {"shorter tail", 100, 70, 120, 80, 40, 120, 80, {10, 10}, {20, 10}, {0, 0}},
      // C's tail is the shorter one; A, with the longer tail, is padded at the front.
      {"longer tail", 100, 60, 120, 90, 40, 130, 90, {30, 0}, {40, 0}, {0, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    intr::MetaAnalysis dst;
    std::vector<std::size_t> lengthsA(8, c.lengthA);
    // The 90-value channel gets the same back padding as its siblings and 10 more values at the
    // front, so channels of one experiment line up at their ends. The empty channel has no value
    // to repeat and has to stay empty.
    lengthsA[3] = c.lengthA - 10;
    lengthsA[5] = 0;
    dst.Info.Experiments = {ocrExperiment(lengthsA, c.kcnA), intr::MetaExperiment{},
                            ocrExperiment(std::vector<std::size_t>(8, c.lengthC), c.kcnC)};
    // These are references into dst, so the comparisons below read the experiments as they are
    // after pooling. Padding the source channels in place would make the expected lengths wrong
    // and fail the test.
    const Lists& a = dst.Info.Experiments[0].Data.OCR.OCR;
    const Lists& third = dst.Info.Experiments[2].Data.OCR.OCR;

    EXPECT_EQ(calc::computeGreatestKCNDuration(dst.Info.Experiments).value(), c.wantDuration);
    ASSERT_TRUE(calc::poolOCRAnalysis(dst).has_value());
    const Lists& pool = dst.OCR.OCR;
    // Three experiments times eight channels, with the one in the middle counted although it has
    // no OCR. Without its eight empty channels, C would start at position 8 instead of 16.
    ASSERT_EQ(pool.size(), 24u);
    expectPadded(pool[0], a[0], c.a.front, c.a.back);
    expectPadded(pool[3], a[3], c.aShort.front, c.aShort.back);
    EXPECT_TRUE(pool[5].empty());
    for (int p = 8; p < 16; ++p) EXPECT_TRUE(pool[p].empty()) << p;  // the experiment without OCR
    expectPadded(pool[23], third[7], c.c.front, c.c.back);
    for (const auto& ch : pool) {
      if (ch.empty()) continue;
      EXPECT_EQ(ch.size(), c.wantLength);
      EXPECT_EQ(ch.capacity(), ch.size());  // allocated once, at its final length
    }

    auto kcn = calc::computeMetaKCNAccountForAlignment(dst.Info.Experiments, pool);
    ASSERT_TRUE(kcn.has_value()) << kcn.error().text;
    EXPECT_EQ(*kcn, (std::array<int64_t, 2>{c.wantKCN, c.wantKCN}));
    // The sample at each experiment's own KCN has to be at the common position. In the first case
    // pool[1][80] is A's value 1070 from index 70, and pool[20][80] is 4080 from C's channel 4, as
    // 20 = 2 * 8 + 4.
    EXPECT_EQ(pool[1][c.wantKCN], a[1][c.kcnA]);
    EXPECT_EQ(pool[20][c.wantKCN], third[4][c.kcnC]);
  }
}

TEST(MetaOCRPool, FailuresLeaveThePoolAsItWas) {
  // Without OCR the greatest duration is 0, which is no error in itself, so the first case fails
  // only in the later front alignment, as its message prefix shows. Experiment numbers in messages
  // count from 1.
  const struct {
    const char* name;
    std::vector<intr::MetaExperiment> experiments;
    const char* err;
  } cases[] = {
      {"no experiment with OCR", {intr::MetaExperiment{}, intr::MetaExperiment{}},
       "align OCR pool section before KCN response: greatest number of values in a channel (0) < 1"},
      {"seven channels would shift every later experiment",
       {ocrExperiment(std::vector<std::size_t>(8, 20), 10), ocrExperiment(std::vector<std::size_t>(7, 20), 10)},
       "number of experiment 2 OCR channels (7) \u2260 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    intr::MetaAnalysis dst;
    dst.Info.Experiments = c.experiments;
    // A marker no pooling would produce. If it is still there after the error, the result was not
    // written into dst step by step.
    dst.OCR.OCR = {{42}};
    auto r = calc::poolOCRAnalysis(dst);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.err);
    EXPECT_EQ(dst.OCR.OCR, (Lists{{42}}));
  }
}

TEST(MetaOCRPool, AlignmentAndKCNReferenceHelpers) {
  // The longest channel has 3 values, so {7} gets two copies of its first value in front and {4,
  // 5} gets one. At least one channel needs a value, or there is no length to align to.
  EXPECT_EQ(calc::alignChannelsBeforeKCN({{1, 2, 3}, {}, {7}, {4, 5}}).value(),
            (Lists{{1, 2, 3}, {}, {7, 7, 7}, {4, 4, 5}}));
  EXPECT_EQ(calc::alignChannelsBeforeKCN({{}, {}}).error().text, "greatest number of values in a channel (0) < 1");
  EXPECT_EQ(calc::alignChannelsBeforeKCN({}).error().text, "greatest number of values in a channel (0) < 1");

  EXPECT_EQ(calc::computeGreatestKCNDuration({}).error().text, "number of experiments (0) < 1");
  // Experiments without OCR count 0, so the greatest duration is never below it.
  EXPECT_EQ(calc::computeGreatestKCNDuration({intr::MetaExperiment{}}).value(), 0);
  // The pool is valid here, so the error comes from the duration, which is computed from the
  // experiments.
  EXPECT_EQ(calc::computeMetaKCNAccountForAlignment({}, {{1}}).error().text,
            "compute greatest KCN duration: number of experiments (0) < 1");
  // The duration is 50 - 45 = 5. The common KCN is the pooled channel length minus that, so the
  // 60-value pool below gives 55, and its empty first channel must not be taken for the length.
  const std::vector<intr::MetaExperiment> one{ocrExperiment(std::vector<std::size_t>(8, 50), 45)};
  EXPECT_EQ(calc::computeMetaKCNAccountForAlignment(one, {}).error().text,
            "number of channels in channel pool (0) < 1");
  // A pool longer than the experiment (aligned with a longer one) moves the KCN back.
  EXPECT_EQ(calc::computeMetaKCNAccountForAlignment(one, {{}, std::vector<double>(60)}).value(),
            (std::array<int64_t, 2>{55, 55}));
}

// ------------------------------------------------------------- PSR pool

TEST(MetaPSRPool, PooledAsTheyAreOrRefusedNamingTheReferenceExperiment) {
  const std::vector<int64_t> t{0, 10, 20};
  // An empty err means success, and wantTimes is read only then. The longest time list is the
  // reference, and the earlier experiment is kept when lengths are equal, as in "one time
  // differs". A shorter list that matches the start of the reference is still refused, because
  // pooled PSR channels are not padded.
  const struct {
    const char* name;
    std::vector<intr::MetaExperiment> experiments;
    const char* err;
    std::vector<int64_t> wantTimes;
  } cases[] = {
      {"an experiment without PSR", {psrExperiment(t, 8), intr::MetaExperiment{}, psrExperiment(t, 8)}, "", t},
      {"the longest times come first", {psrExperiment({0, 10, 20, 30}, 8), psrExperiment(t, 8)},
       "concentration times of experiment 2 \u2260 concentration times of experiment 1", {}},
      {"one time differs", {psrExperiment(t, 8), psrExperiment({0, 10, 25}, 8)},
       "concentration times of experiment 2 \u2260 concentration times of experiment 1", {}},
      // The reference is the experiment the common times come from.
      {"the longest times come from experiment 3",
       {psrExperiment(t, 8), intr::MetaExperiment{}, psrExperiment({0, 10, 20, 30}, 8)},
       "concentration times of experiment 1 \u2260 concentration times of experiment 3", {}},
      {"seven channels", {psrExperiment(t, 8), psrExperiment(t, 7)}, "number of experiment 2 PSR channels (7) \u2260 8",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    intr::MetaAnalysis dst;
    dst.Info.Experiments = c.experiments;
    dst.PSR.PSR = {{42}};
    dst.PSR.Times = {42};
    auto r = calc::poolPSRAnalysis(dst);
    // Tests the first character, so the empty string selects the success path.
    if (*c.err) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text, c.err);
      EXPECT_EQ(dst.PSR.PSR, (Lists{{42}}));
      EXPECT_EQ(dst.PSR.Times, std::vector<int64_t>{42});
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(dst.PSR.Times, c.wantTimes);
    ASSERT_EQ(dst.PSR.PSR.size(), 8 * c.experiments.size());
    // The expected channels come from the case's own experiments, not from the copy in dst: p / 8
    // picks the experiment and p % 8 its channel. An experiment without PSR has to give empty
    // vectors at its eight positions.
    for (std::size_t p = 0; p < dst.PSR.PSR.size(); ++p)
      EXPECT_EQ(dst.PSR.PSR[p], c.experiments[p / 8].Data.PSR.PSR.empty() ? std::vector<double>{}
                                                                          : c.experiments[p / 8].Data.PSR.PSR[p % 8])
          << p;
  }
}

// ----------------------------------------------------------------- groups

TEST(MetaGroups, PoolPositionsAndChannelChecks) {
  // Masked no-tissue channels of three experiments; out-of-range ones would
  // land in a neighbouring experiment.
  std::vector<intr::MetaExperiment> experiments(3);
  experiments[0].Data.Info.MaskedGroups.NoTissue.Channels = {0, 4};
  experiments[2].Data.Info.MaskedGroups.NoTissue.Channels = {3, 8, -1, 7};
  // Experiment 3 starts at 16, so its channels 3 and 7 become 19 and 23. Channels 8 and -1 are
  // dropped without an error, whereas the same indices in a replicate group fail the call; -1
  // would otherwise become 15, a position of experiment 2.
  const intr::Group noTissue{"No-Tissue", {0, 4, 19, 23}};

  using Replicates = prof::List<prof::MetaReplicate>;
  // Each replicate has one channel list per experiment, in order. "A" with {0, 1}, {} and {2}
  // becomes 0, 1 and 16 + 2 = 18. A list past the last experiment is an error only if it names a
  // channel. A group with a bad channel is left out whole, even if an earlier channel in it was
  // valid.
  const struct {
    const char* name;
    Replicates replicates;
    std::vector<intr::Group> want;  // on failure: the groups before the faulty one
    const char* err;
  } cases[] = {
      {"positions", Replicates{{"A", {{0, 1}, {}, {2}}}, {"B", {{}, {7}}}}, {{"A", {0, 1, 18}}, {"B", {15}}}, ""},
      {"empty entries past the last experiment", Replicates{{"A", {{5}, {}, {}, {}, {}}}}, {{"A", {5}}}, ""},
      {"no replicates", Replicates{}, {}, "number of replicate groups (0) < 1"},
      {"channel 9 is not channel 2 of the next experiment", Replicates{{"A", {{0}}}, {"B", {{1, 9}}}}, {{"A", {0}}},
       "replicate group 2: experiment 1: channel index (9) \u2265 8"},
      {"channel 8", Replicates{{"A", {{}, {}, {8}}}}, {},
       "replicate group 1: experiment 3: channel index (8) \u2265 8"},
      {"negative channel", Replicates{{"A", {{}, {2, -1}}}}, {},
       "replicate group 1: experiment 2: channel index (-1) < 0"},
      {"an experiment past the list", Replicates{{"A", {{1}}}, {"B", {{}, {}, {}, {0}}}}, {{"A", {1}}},
       "replicate group 2: experiment 4: number of experiments (3) < 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    intr::MaskedGroups groups;
    // Old content has to be replaced on success and on failure alike. The no-tissue group is
    // expected in the failing cases too, so it must be set before the replicates are checked.
    groups.Replicates = {{"stale", {99}}};
    groups.PoolNoTissueForBC = true;
    auto r = calc::computeMetaGroups(experiments, c.replicates, groups);
    EXPECT_EQ(groups.NoTissue, noTissue);
    EXPECT_EQ(groups.Replicates, c.want);
    EXPECT_FALSE(groups.PoolNoTissueForBC);
    if (*c.err) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text, c.err);
      // The overload without an output argument must report the same error, and on success return
      // groups equal to those written through the reference.
      EXPECT_EQ(calc::computeMetaGroups(experiments, c.replicates).error().text, c.err);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().text;
      EXPECT_EQ(calc::computeMetaGroups(experiments, c.replicates).value(), groups);
    }
  }
}

TEST(MetaGroups, EachExperimentsUnusedChannelsStayOut) {
  // Experiment 2 marked its channel 3 unused: no meta group counts it, as
  // that experiment's own groups do not.
  std::vector<intr::MetaExperiment> experiments(2);
  // These are indices from 0, so index 2 is the channel 3 named above.
  experiments[1].Data.Info.Groups.Unused.Channels = {2, 6};
  const prof::List<prof::MetaReplicate> replicates{{"A", {{1, 2, 3}, {1, 2, 3}}}, {"B", {{}, {2}}}};
  intr::MaskedGroups groups;
  std::vector<int64_t> unusedInGroups{99};
  ASSERT_TRUE(calc::computeMetaGroups(experiments, replicates, groups, &unusedInGroups));
  // Position 8 + 2 = 10 is left out of both groups, while index 2 of experiment 1 stays. "B" loses
  // its only channel but remains as an empty group, so group positions still match the replicate
  // list.
  EXPECT_EQ(groups.Replicates, (std::vector<intr::Group>{{"A", {1, 2, 3, 9, 11}}, {"B", {}}}));
  // The output list is emptied first, which removes the 99. It then gets one entry for each time a
  // group names an unused channel, so 10 appears twice; unused index 6, position 14, is in no
  // group and is not reported.
  EXPECT_EQ(unusedInGroups, (std::vector<int64_t>{10, 10}));
}

// ------------------------------------------------------------ computation

using testing_support::Recipe;

// Experiment 1 has both kinds of data, experiment 2 only concentrations and experiment 3 only
// lifetimes. Both pools therefore combine two experiments and have one block of eight empty
// channels.
prof::MetaAnalysis threeExperiments() {
  prof::MetaAnalysis src;
  const std::vector<int64_t> times{0, 10, 20, 30};
  src.Info.Experiments = {metaEntry("a.xlsx", "Mouse A", Recipe().lifetimes(100, 70).conc(times)),
                          metaEntry("b.json", "", Recipe().conc(times).noTissueChannels({1})),
                          metaEntry("c.xlsx", "Mouse C", Recipe().lifetimes(120, 80))};
  src.Info.Replicates = prof::List<prof::MetaReplicate>{{"Control", {{0, 1}, {}, {2}}}};
  return src;
}

TEST(ComputeMetaAnalysis, RecomputesEveryExperimentAndPoolsThem) {
  const prof::MetaAnalysis src = threeExperiments();
  intr::MetaAnalysis dst;
  auto r = calc::ComputeMetaAnalysis(src, dst);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  // The third flag needs both kinds of data in the meta analysis as a whole. The stored
  // availability keeps only the first two.
  EXPECT_EQ(*r, (calc::MetaAnalysisAvailability{true, true, true}));
  EXPECT_EQ(dst.Availability, (intr::MetaAvailability{true, true}));

  const auto& exps = dst.Info.Experiments;
  ASSERT_EQ(exps.size(), 3u);
  EXPECT_EQ(exps[0].IAFFileName, "a.xlsx");
  EXPECT_EQ(exps[0].Label, "Mouse A");
  EXPECT_EQ(exps[1].IAFFileName, "b.json");
  EXPECT_EQ(exps[1].Data.Info.Channels.size(), 8u);
  EXPECT_TRUE(exps[1].Data.OCR.OCR.empty());
  EXPECT_EQ(exps[0].Data.OCR.ExpInfo.Channels.size(), 8u);  // analyses carry their own copy
  EXPECT_TRUE(exps[2].Data.PSR.PSR.empty());

  // Experiments 1 and 3 contribute 0 and 4 each, the latter as 16 and 20. Channel 1 of experiment
  // 2 becomes 8 + 1 = 9.
  EXPECT_EQ(dst.Info.Groups.NoTissue, (intr::Group{"No-Tissue", {0, 4, 9, 16, 20}}));
  EXPECT_EQ(dst.Info.Groups.Replicates, (std::vector<intr::Group>{{"Control", {0, 1, 18}}}));

  // The Part's worked case through the whole computation: KCN 70 of 100 and
  // 80 of 120 both land on 80 of 120.
  const Lists& ocr = dst.OCR.OCR;
  ASSERT_EQ(ocr.size(), 24u);
  for (int p = 8; p < 16; ++p) EXPECT_TRUE(ocr[p].empty()) << p;
  const Lists& ocrA = exps[0].Data.OCR.OCR;
  const Lists& ocrC = exps[2].Data.OCR.OCR;
  for (int c = 0; c < 8; ++c) {
    // The tails are 30 and 40, so A gets 10 values at the back and 10 at the front. C already has
    // the common length and KCN, so its channels are compared without padding.
    expectPadded(ocr[c], ocrA[c], 10, 10);
    EXPECT_EQ(ocr[16 + c], ocrC[c]);
  }
  EXPECT_EQ(calc::computeMetaKCNAccountForAlignment(exps, ocr).value(), (std::array<int64_t, 2>{80, 80}));

  ASSERT_EQ(dst.PSR.PSR.size(), 24u);
  EXPECT_EQ(dst.PSR.Times, (std::vector<int64_t>{0, 10, 20, 30}));
  EXPECT_EQ(dst.PSR.PSR[9], exps[1].Data.PSR.PSR[1]);
  EXPECT_TRUE(dst.PSR.PSR[17].empty());
}

TEST(ComputeMetaAnalysis, AvailabilityFollowsTheDataFilesAndUnavailablePoolsStay) {
  const std::vector<int64_t> times{0, 10};
  const struct {
    const char* name;
    std::vector<Recipe> recipes;
    calc::MetaAnalysisAvailability want;
  } cases[] = {
      {"lifetimes only", {Recipe().lifetimes(30, 20), {}}, {true, false, false}},
      {"concentrations only", {Recipe(), Recipe().conc(times)}, {false, true, false}},
      {"each kind in another experiment", {Recipe().lifetimes(30, 20), Recipe().conc(times)}, {true, true, true}},
      {"neither", {Recipe(), Recipe()}, {false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prof::MetaAnalysis src;
    for (const auto& s : c.recipes) src.Info.Experiments.push_back(metaEntry("x.xlsx", "", s));
    // The groups are computed even when neither pool is available, and an empty replicate list
    // would fail the call, so each case needs one valid group.
    src.Info.Replicates = prof::List<prof::MetaReplicate>{{"R", {{2}}}};
    intr::MetaAnalysis dst;
    dst.OCR.OCR = {{42}};
    dst.PSR.PSR = {{42}};
    dst.PSR.Times = {42};
    auto r = calc::ComputeMetaAnalysis(src, dst);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(*r, c.want);
    EXPECT_EQ(dst.Availability, (intr::MetaAvailability{c.want.OCR, c.want.PSR}));
    // Two experiments give 16 channels. A size of 1 means that the marker is still there and that
    // the unavailable pool was neither filled nor cleared.
    EXPECT_EQ(dst.OCR.OCR.size(), c.want.OCR ? 16u : 1u);
    EXPECT_EQ(dst.PSR.PSR.size(), c.want.PSR ? 16u : 1u);
    EXPECT_EQ(dst.PSR.Times, c.want.PSR ? times : std::vector<int64_t>{42});
  }
}

// After a failure: the experiment list is new (done ones computed, the
// rest empty), the groups are new once their step ran, a pool is new only
// when pooled without error, and the stored availability is the one the
// last successful compute reported.
TEST(ComputeMetaAnalysis, FailuresAndWhatTheyLeave) {
  // The cases follow the order of the computation: the experiments one after another, each with
  // its information before its OCR and PSR, then the groups, the OCR pool and the PSR pool. The
  // error text gains a prefix at each level, so it also shows which step stopped. Each edit is
  // applied to a fresh result of threeExperiments().
  const struct {
    const char* name;
    std::function<void(prof::MetaAnalysis&)> edit;
    const char* err;
    int started, withInfo;  // experiments begun and those with their information; -1: list not replaced
    bool groups, ocrPool, psrPool;
  } cases[] = {
      {"no experiments", [](auto& m) { m.Info.Experiments.clear(); }, "number of experiments (0) < 1", -1, -1,
       false, false, false},
      {"information of experiment 2",
       [](auto& m) { m.Info.Experiments[1].Data.Info.Channels[0].Amount = "0"; },
       "experiment 2: compute experimental info: Channels: Channel 1: Tissue Amount: input \"0\" \u2264 0", 2, 1,
       false, false, false},
      {"OCR of experiment 3", [](auto& m) { m.Info.Experiments[2].Data.OCR.KCN = {120, 0}; },
       "experiment 3: compute OCR analysis: compute OCR analysis info: Front KCN: input \"120\" \u2265 channel length",
       3, 3, false, false, false},
      {"PSR of experiment 1", [](auto& m) { m.Info.Experiments[0].Data.PSR.MissingDataHandlingMethod = "drop"; },
       "experiment 1: compute PSR analysis: compute PSR analysis info: Missing Data Handling Method: input \"drop\" "
       "has no match in [\"remove_row\", \"interpolate_using_slope\"]",
       1, 1, false, false, false},
      {"no meta replicates", [](auto& m) { m.Info.Replicates.setNull(); },
       "compute meta analysis groups: number of replicate groups (0) < 1", 3, 3, true, false, false},
      {"replicate channel past the experiment", [](auto& m) { m.Info.Replicates[0].Experiments[2] = {8}; },
       "compute meta analysis groups: replicate group 1: experiment 3: channel index (8) \u2265 8", 3, 3, true,
       false, false},
      {"concentration times",
       [](auto& m) {
         // The changed time gives 0, 10, 20, 35, still four values, so experiment 1 remains the
         // reference. The steady-state windows are set to end at 35 as well, and the experiment on
         // its own is expected to compute, which leaves the difference to be found during pooling.
         m.Info.Experiments[1].Data.PSR.ConcTimes[3] = 35;
         const prof::Window window{"", "0", "35"};
         m.Info.Experiments[1].Data.PSR.SteadyStateWindows = {window, window};
       },
       "pool PSR analysis: concentration times of experiment 2 \u2260 concentration times of experiment 1", 3, 3,
       true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A successful compute of another meta analysis first: one experiment
    // with lifetimes only.
    prof::MetaAnalysis earlier;
    // Lifetimes alone store an availability of true and false, while the three experiments would
    // give true and true. The check after the failure can therefore tell a kept value from one
    // written too early.
    earlier.Info.Experiments = {metaEntry("old.xlsx", "", Recipe().lifetimes(30, 20))};
    earlier.Info.Replicates = prof::List<prof::MetaReplicate>{{"Old", {{3}}}};
    intr::MetaAnalysis dst;
    ASSERT_TRUE(calc::ComputeMetaAnalysis(earlier, dst).has_value());
    // The earlier compute has no concentrations and leaves this pool alone, so a marker is put in
    // to make a later change or clearing visible.
    dst.PSR.PSR = {{42}};
    const intr::MetaAnalysis before = dst;

    prof::MetaAnalysis src = threeExperiments();
    c.edit(src);
    auto r = calc::ComputeMetaAnalysis(src, dst);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.err);
    EXPECT_EQ(dst.Availability, (intr::MetaAvailability{true, false}));

    const auto& exps = dst.Info.Experiments;
    if (c.started < 0) {
      ASSERT_EQ(exps.size(), 1u);
      EXPECT_EQ(exps[0].IAFFileName, "old.xlsx");
    } else {
      ASSERT_EQ(exps.size(), 3u);
      for (int i = 0; i < 3; ++i) {
        // The list has its full size as soon as the first experiment begins, and entries not yet
        // reached are empty. The file name is stored before the information is computed: when
        // experiment 2 fails there, it has its name but no channels.
        EXPECT_EQ(exps[i].IAFFileName, i < c.started ? src.Info.Experiments[i].IAFFileName : "") << i;
        EXPECT_EQ(exps[i].Data.Info.Channels.size(), i < c.withInfo ? 8u : 0u) << i;
      }
      // Limited to the cases that got as far as experiment 3, because experiment 2 has no PSR
      // result if the run stops before it.
      if (c.withInfo == 3) {  // the analyses of the earlier experiments stay computed
        EXPECT_EQ(exps[0].Data.OCR.OCR.size(), 8u);
        EXPECT_EQ(exps[1].Data.PSR.PSR.size(), 8u);
      }
    }
    // Each flag has to match exactly, so an unexpected change fails as well as an expected one
    // that did not happen. With an empty replicate list the groups still count as new, since the
    // old "Old" group is gone and the no-tissue channels now cover three experiments.
    EXPECT_EQ(dst.Info.Groups != before.Info.Groups, c.groups);
    EXPECT_EQ(dst.OCR.OCR != before.OCR.OCR, c.ocrPool);
    EXPECT_EQ(dst.PSR.PSR != before.PSR.PSR, c.psrPool);
    // Compared without a flag because none of the cases reaches a successful PSR pool.
    EXPECT_EQ(dst.PSR.Times, before.PSR.Times);
  }
}

}  // namespace
