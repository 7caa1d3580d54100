// The framing and the experiment-information requests, driven through the
// real binary on pipes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "support/engine_process.hpp"

namespace {

using testing_support::EngineProcess;
using testing_support::frame;

// The whole reply to a get on a fresh engine. Each list in it is [], none is null.
const char* kFreshExpInfo =
    R"({"info":{"title":"","date":"","purpose":"","general_note":"","protocols":{"front":{"baseline":{"name":"","label":"","duration":""},"tests":[],"final":{"name":"","label":"","duration":""},"steady_state_basis_index":0,"o2_inflow":""},"back":{"baseline":{"name":"","label":"","duration":""},"tests":[],"final":{"name":"","label":"","duration":""},"steady_state_basis_index":0,"o2_inflow":""}},"groups":{"notissue":{"name":"","channels":[]},"replicates":[],"unused":{"name":"","channels":[]},"pool_notissue_for_bc":false},"channels":[]}})";

// Returns the entire JSON payload, not the bare message, so callers must include the {"err":" part
// in what they compare.
std::string errOf(const testing_support::Reply& r) { return r.payload; }

// Input that ends before any byte of a request is a normal finish, unlike input that ends inside a
// frame, which gives status 2.
TEST(ProtocolFraming, EmptyInputExitsAtOnceWithStatusZero) {
  EngineProcess e;
  EXPECT_EQ(e.closeAndWait(), 0);
  EXPECT_TRUE(e.stderrText().empty());
}

// The index is sent low byte first, so 0x010A travels as 0A 01. A reader that looked for the line
// end before taking both index bytes would cut the frame there and lose its place in the stream.
TEST(ProtocolFraming, IndexBytesThatAreLineFeedsFrameCorrectly) {
  EngineProcess e;
  // 0x010A, 0x0A00 and 0x0A0A: line-feed bytes inside the index are not line ends.
  for (uint16_t index : {uint16_t{0x010A}, uint16_t{0x0A00}, uint16_t{0x0A0A}}) {
    auto r = e.call(index, "{}");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->index, 1);
    // The raw strings end and begin with the parentheses of the message itself: for 0x010A the
    // text is {"err":"no message index (266) matched"}.
    EXPECT_EQ(r->payload, R"({"err":"no message index ()" + std::to_string(index) + R"() matched"})");
  }
  // A normal get afterwards shows that the stream is still in step after the odd indexes.
  auto r = e.call(3, "{}");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->index, 3);
  EXPECT_EQ(e.closeAndWait(), 0);
}

TEST(ProtocolFraming, IndexesWithoutHandlerGetTheSystemErrorReply) {
  EngineProcess e;
  // Index 1 carries error replies but is not accepted as a request, and 65535 is the largest value
  // two bytes can hold.
  for (int index : {0, 1, 39, 65535}) {
    auto r = e.call(static_cast<uint16_t>(index), "{}");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->index, 1);
    EXPECT_EQ(r->payload, R"({"err":"no message index ()" + std::to_string(index) + R"() matched"})");
  }
  EXPECT_EQ(e.closeAndWait(), 0);
}

TEST(ProtocolFraming, TruncatedInputStopsAbnormally) {
  struct Case {
    std::string bytes;
    const char* stderrText;
    bool answersFirst;
  };
  // Lengths are given explicitly because the zero high byte of the index would otherwise end the
  // string early. The last case has 2 index bytes and 11 of payload, hence 13. Input that stops
  // after one index byte is reported differently from a payload without its end.
  const Case cases[] = {
      {std::string("\x03", 1), "parse message index: unexpected EOF", false},
      {std::string("\x03\x00{}", 4), "parse message: EOF", false},
      // A complete earlier request is answered; the unterminated last one is not.
      {frame(39, "{}") + std::string("\x02\x00{\"info\":{}}", 13), "parse message: EOF", true},
  };
  for (const auto& c : cases) {
    EngineProcess e;
    e.sendRaw(c.bytes);
    if (c.answersFirst) {
      // Takes the reply to the complete request off the pipe first, so that the idle check below
      // sees only output caused by the truncated one.
      auto r = e.read();
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->index, 1);
    }
    EXPECT_EQ(e.closeAndWait(), 2);
    EXPECT_NE(e.stderrText().find(c.stderrText), std::string::npos) << e.stderrText();
    EXPECT_TRUE(e.outputIdle(100));
  }
}

TEST(ProtocolExpInfo, FreshEngineReturnsEmptyTextsZerosAndEmptyLists) {
  EngineProcess e;
  // A get accepts an empty payload, whereas a set with one is answered with an error.
  auto r = e.call(3, "");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->index, 3);
  EXPECT_EQ(r->payload, kFreshExpInfo);
}

TEST(ProtocolExpInfo, SetMergesPresentKeysAndSendsNothing) {
  EngineProcess e;
  // Starts with two replicates and two channels, so that the next request can show lists both
  // shrinking and growing.
  e.send(2, R"({"info":{"title":"T","groups":{"replicates":[{"name":"A","channels":[1,2]},{"name":"B"}]},"channels":[{"flow":"1"},{"flow":"2"}]}})");
  // A set request answers nothing: the next reply belongs to the get.
  e.send(2, R"({"info":{"date":"2024-05-01","groups":{"replicates":[{"channels":[3]}]},"channels":[{"amount":"5"},{},{"tissue":"retina"}]}})");
  // The incoming list decides the length, and elements merge by position. Replicates go from two
  // to one: A keeps its name, its channels [1,2] become [3], and B is gone. Channels go from two
  // to three: the first keeps flow "1" and gains amount "5", {} leaves the second as it was, and
  // the third starts blank.
  auto r = e.call(3, "{}");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->index, 3);
  EXPECT_NE(r->payload.find(R"("title":"T","date":"2024-05-01","purpose":"")"), std::string::npos);
  EXPECT_NE(r->payload.find(R"("replicates":[{"name":"A","channels":[3]}])"), std::string::npos);
  EXPECT_NE(r->payload.find(
                R"("channels":[{"flow":"1","tissue":"","amount":"5"},{"flow":"2","tissue":"","amount":""},{"flow":"","tissue":"retina","amount":""}])"),
            std::string::npos)
      << r->payload;
}

TEST(ProtocolExpInfo, BadPayloadsGetTheSystemErrorReplyAndTheEngineGoesOn) {
  EngineProcess e;
  // Sets a known title, so the final get can show that none of the rejected payloads changed it.
  // That includes the one whose valid object, with title "x", comes before the trailing text.
  e.send(2, R"({"info":{"title":"kept"}})");
  const std::pair<const char*, const char*> cases[] = {
      {"", "set exp info: unmarshal request: unexpected end of JSON input"},
      {R"({"info":{"title":"x"}} trailing)", "set exp info: unmarshal request: invalid JSON"},
      {"not json", "set exp info: unmarshal request: invalid JSON"},
      {R"({"info":"text"})", "set exp info: unmarshal request: json: info: expected an object, found a string"},
  };
  for (auto [payload, prefix] : cases) {
    auto r = e.call(2, payload);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->index, 1);
    // Only the start of the reply is compared, so any detail after the listed words may vary.
    EXPECT_EQ(errOf(*r).rfind(std::string(R"({"err":")") + prefix, 0), 0u) << r->payload;
  }
  auto r = e.call(3, "{}");
  ASSERT_TRUE(r.has_value());
  EXPECT_NE(r->payload.find(R"("title":"kept")"), std::string::npos);
  EXPECT_EQ(e.closeAndWait(), 0);
}

// Unlike malformed JSON, a value of the wrong type does not reject the whole request. Fields
// before and after it are stored, and the mismatched ones keep their old values. Both date 7 and
// index 1.5 are wrong here, but only the first is reported.
TEST(ProtocolExpInfo, TypeErrorKeepsWhatWasDecodedAroundIt) {
  EngineProcess e;
  auto r = e.call(2, R"({"info":{"title":"new","date":7,"purpose":"p","protocols":{"front":{"steady_state_basis_index":1.5,"o2_inflow":"21"}}}})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->index, 1);
  EXPECT_EQ(r->payload,
            R"({"err":"set exp info: unmarshal request: json: info.date: expected a string, found a number"})");
  r = e.call(3, "{}");
  ASSERT_TRUE(r.has_value());
  EXPECT_NE(r->payload.find(R"("title":"new","date":"","purpose":"p")"), std::string::npos);
  EXPECT_NE(r->payload.find(R"("steady_state_basis_index":0,"o2_inflow":"21")"), std::string::npos);
}

TEST(ProtocolExpInfo, NullInfoAndCaseVariantsOfKeys) {
  EngineProcess e;
  e.send(2, R"({"info":{"title":"T","channels":[{"flow":"1"}]}})");
  e.send(2, R"({"info":null})");  // clears only the request's reference
  // Keys match regardless of letter case, and the channel list from the first request must survive
  // both this request and the null one.
  e.send(2, R"({"INFO":{"Title":"T2","GENERAL_NOTE":"n"}})");
  auto r = e.call(3, "{}");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->index, 3);
  EXPECT_NE(r->payload.find(R"("title":"T2")"), std::string::npos);
  EXPECT_NE(r->payload.find(R"("general_note":"n")"), std::string::npos);
  EXPECT_NE(r->payload.find(R"("channels":[{"flow":"1","tissue":"","amount":""}])"), std::string::npos);
}

TEST(ProtocolExpInfo, TextsRoundTripWithEscapes) {
  EngineProcess e;
  // In this raw string the escapes reach the engine as written. In particular \n arrives as a
  // backslash and a letter, not as a line-feed byte, which would end the frame.
  e.send(2, R"({"info":{"title":"a<b>&c \u2028 \"q\" caf\u00e9 \ud83d\ude00","purpose":"line\nbreak"}})");
  auto r = e.call(3, "{}");
  ASSERT_TRUE(r.has_value());
  EXPECT_NE(r->payload.find("\"title\":\"a\\u003cb\\u003e\\u0026c \\u2028 \\\"q\\\" caf\xC3\xA9 \xF0\x9F\x98\x80\""),
            std::string::npos)
      << r->payload;
  EXPECT_NE(r->payload.find(R"("purpose":"line\nbreak")"), std::string::npos);
}

TEST(ProtocolExpInfo, HugePayloadIsDecoded) {
  EngineProcess e;
  // 64 << 20 is 67,108,864 characters, so the request and the reply to the get each carry more
  // than 64 MiB in one frame.
  const std::string title(64 << 20, 'x');
  e.send(2, R"({"info":{"title":")" + title + R"("}})");
  auto r = e.call(3, "{}");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->index, 3);
  EXPECT_GT(r->payload.size(), title.size());
  EXPECT_NE(r->payload.find(R"("title":"xxxx)"), std::string::npos);
  // A small title must replace the huge one, showing that the engine still works normally after
  // the large frame.
  e.send(2, R"({"info":{"title":"small"}})");
  r = e.call(3, "{}");
  ASSERT_TRUE(r.has_value());
  EXPECT_NE(r->payload.find(R"("title":"small")"), std::string::npos);
  EXPECT_EQ(e.closeAndWait(), 0);
}

// Random bytes on standard input: the engine must end with status 0 or 2,
// never by a signal, and never hang.
TEST(ProtocolFuzz, RandomInputNeverCrashesOrHangs) {
  // Besides JSON characters it holds the bytes 2 and 3, the low index bytes of the set and get
  // requests, so that real handlers can be hit.
  static constexpr char kAlphabet[] = "{}[]\":,0123456789.eE-+ntrufalsinfo title\x02\x03";
  // A fixed seed makes each run produce the same inputs, so the round number in a failure message
  // is enough to repeat it.
  std::mt19937 rng(2026);
  const std::string dir = ::testing::TempDir();
  for (int round = 0; round < 40; ++round) {
    std::string input;
    const std::size_t n = 1 + rng() % 20000;
    for (std::size_t i = 0; i < n; ++i) {
      // Mix raw bytes with JSON-ish text so some frames reach the decoder.
      const unsigned pick = rng() % 10;
      // Of ten picks, three give a raw byte, one a line feed to end frames often, and six a
      // character from the alphabet. The array size counts the closing zero, hence the minus one.
      if (pick < 3)
        input.push_back(static_cast<char>(rng() % 256));
      else if (pick < 4)
        input.push_back('\n');
      else
        input.push_back(kAlphabet[rng() % (sizeof kAlphabet - 1)]);
    }
    const std::string path = dir + "/fuzz_input_" + std::to_string(round);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the engine reads it.
    std::ofstream(path, std::ios::binary) << input;
    // timeout ends a hung engine after 30 seconds and exits with 124, which the check for 0 or 2
    // below turns into a failure.
    const std::string cmd = std::string("timeout 30 ") + QDP_ENGINE_PATH + " < " + path + " > /dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    // system returns a wait status, not an exit code, so it must be known to be a normal exit
    // before the code is taken out of it.
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    EXPECT_TRUE(code == 0 || code == 2) << "round " << round << " exit " << code;
    std::remove(path.c_str());
  }
}

}  // namespace
