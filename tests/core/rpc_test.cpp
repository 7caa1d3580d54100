/*
 * Tests the message framing and the engine loop over streams held in memory. A frame is a two-byte
 * index, a JSON payload and a newline; the framing tests write such frames through a buffered
 * writer, and the loop tests feed them to an engine that takes one request per ParseNextMsg call
 * and writes its replies to the sink. The engine keeps its state between calls, so the order of
 * the requests matters. A result with stop set and no error means that the input ended between two
 * frames.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/engine.hpp"
#include "core/rpc.hpp"
#include "support/engine_process.hpp"
#include "support/memory_streams.hpp"

namespace rpc_test {
struct Payload {
  std::string Text;
  double Value = 0;
};
// The fields are encoded under these keys and in this order, which the expected payload text below
// relies on.
QDP_JSON_FIELDS(Payload, QDP_F("text", Text), QDP_F("value", Value))
}  // namespace rpc_test

namespace {

using rpc_test::Payload;
using testing_support::frame;
using testing_support::MemorySink;
using testing_support::MemorySource;

TEST(Framing, IndexIsLittleEndianAndWrittenBeforeThePayload) {
  char b[2];
  // The low byte goes first: 0x0A01 becomes 01 0A.
  core::marshalMsgIndex(0x0A01, b);
  EXPECT_EQ(b[0], '\x01');
  EXPECT_EQ(b[1], '\x0A');
  EXPECT_EQ(core::parseMsgIndex(b), 0x0A01);

  MemorySink sink;
  core::BufferedWriter w(sink);
  ASSERT_TRUE(core::marshalAndWriteMsg(w, 10, Payload{"<x>", 0.5}).has_value());
  EXPECT_EQ(sink.data, std::string("\x0A\x00", 2) + R"({"text":"\u003cx\u003e","value":0.5})" + "\n");
}

TEST(Framing, ANonFiniteValueFailsBeforeAnythingIsWritten) {
  MemorySink sink;
  core::BufferedWriter w(sink);
  auto r = core::marshalAndWriteMsg(w, 3, Payload{"x", std::nan("")});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "marshal payload: json: cannot encode NaN");
  // Without this flush an empty sink would prove little, as stray bytes could still sit in the
  // buffer.
  ASSERT_TRUE(w.flush().has_value());
  EXPECT_TRUE(sink.data.empty());
}

TEST(Framing, EachWriteStepNamesItsFailure) {
  // Nothing reaches a closed sink until a flush: the first message appears to
  // succeed and its failure surfaces on the next message's first write.
  {
    MemorySink sink(0);
    core::BufferedWriter w(sink);
    EXPECT_TRUE(core::marshalAndWriteMsg(w, 3, Payload{}).has_value());
    auto r = core::marshalAndWriteMsg(w, 3, Payload{});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "write message index: sink is closed");
  }
  {
    // A payload that overflows the buffer forces a flush inside the payload.
    MemorySink sink(0);
    core::BufferedWriter w(sink);
    auto r = core::writeFramedMsg(w, 3, std::string(5000, 'x'));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "write message payload: sink is closed");
  }
  {
    // Index and payload fill the buffer exactly; the delimiter needs a flush.
    MemorySink sink(0);
    core::BufferedWriter w(sink);
    // The two index bytes make up for the 2 taken off the payload.
    auto r = core::writeFramedMsg(w, 3, std::string(core::kStreamBufferSize - 2, 'x'));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "write message delimiter: sink is closed");
  }
}

TEST(Framing, LargePayloadsPassThroughIntact) {
  MemorySink sink;
  core::BufferedWriter w(sink);
  const std::string big(100000, 'y');
  // The short message goes first so that the test also shows the order is kept when a payload far
  // larger than the buffer follows.
  ASSERT_TRUE(core::writeFramedMsg(w, 2, "a").has_value());
  ASSERT_TRUE(core::writeFramedMsg(w, 2, big).has_value());
  EXPECT_EQ(sink.data, frame(2, "a") + frame(2, big));
}

TEST(EngineLoop, RequestsSplitAcrossReadsAreReassembled) {
  const std::string input = frame(2, R"({"info":{"title":"T"}})") + frame(3, "{}") + frame(39, "{}");
  MemorySource src(input, 1);  // one byte per read
  MemorySink sink;
  core::Engine e(src, sink);
  int messages = 0;
  while (true) {
    auto r = e.ParseNextMsg();
    // The error is checked before stop, because a failing call can set both.
    ASSERT_FALSE(r.err.has_value()) << r.err->text;
    if (r.stop) break;
    ++messages;
  }
  EXPECT_EQ(messages, 3);
  // The title from the first request is still held by the engine after the later ones.
  EXPECT_EQ(e.p.Exp.Info.Title, "T");
  EXPECT_NE(sink.data.find(R"({"info":{"title":"T",)"), std::string::npos);
  // An unknown index is answered with a system error, message 1, and does not end the loop.
  EXPECT_NE(sink.data.find(frame(1, R"({"err":"no message index (39) matched"})")), std::string::npos);
}

TEST(EngineLoop, AnUnwritableSystemErrorReplyStopsTheEngineWithTheWriteError) {
  // The first reply is buffered and its flush fails; the second request's
  // system error reply then cannot be written.
  MemorySource src(frame(3, "{}") + frame(0, "{}") + frame(3, "{}"));
  MemorySink sink(0);
  core::Engine e(src, sink);
  EXPECT_FALSE(e.ParseNextMsg().err.has_value());
  // The third request is still unread at this point, so the stop comes from the failed write and
  // not from the end of the input.
  auto r = e.ParseNextMsg();
  ASSERT_TRUE(r.err.has_value());
  EXPECT_TRUE(r.stop);
  EXPECT_EQ(r.err->text, "write message index: sink is closed");
}

TEST(EngineLoop, AReplyThatCannotBeEncodedBecomesASystemErrorAndTheEngineGoesOn) {
  MemorySource src(frame(8, "{}") + frame(3, "{}"));
  MemorySink sink;
  core::Engine e(src, sink);
  // Only a stored NaN can make a reply unencodable; no request stores one.
  e.p.Exp.OCR.LifetimeFileName = "x.csv";
  // The lifetime is set directly in the engine's state, and request 8 then tries to send it back.
  e.p.Exp.OCR.Lifetime = std::vector<json::List<double>>{json::List<double>{1, std::nan("")}};
  EXPECT_FALSE(e.ParseNextMsg().err.has_value());
  EXPECT_FALSE(e.ParseNextMsg().err.has_value());
  EXPECT_TRUE(e.ParseNextMsg().stop);
  // Searching backwards from position 0 can only match at the very start, so this asks that the
  // error be the first thing written, with nothing of the failed reply before it.
  EXPECT_EQ(sink.data.rfind(frame(1, R"({"err":"get lifetime: marshal payload: json: cannot encode NaN"})"), 0), 0u)
      << sink.data;
  EXPECT_NE(sink.data.find(std::string("\x03\x00{\"info\":", 9)), std::string::npos);
}

TEST(EngineLoop, EndOfInputInsideAFrameIsAnError) {
  struct Case {
    std::string input;
    const char* err;
  };
  // A null err marks the one regular end, before any byte of a frame. Half an index gives
  // "unexpected EOF", and a payload that is complete but lacks its newline still counts as cut
  // off.
  const Case cases[] = {
      {"", nullptr},
      {std::string("\x03", 1), "parse message index: unexpected EOF"},
      {std::string("\x03\x00", 2), "parse message: EOF"},
      {std::string("\x03\x00{}", 4), "parse message: EOF"},
  };
  for (const auto& c : cases) {
    MemorySource src(c.input);
    MemorySink sink;
    core::Engine e(src, sink);
    auto r = e.ParseNextMsg();
    EXPECT_TRUE(r.stop);
    if (c.err) {
      ASSERT_TRUE(r.err.has_value());
      EXPECT_EQ(r.err->text, c.err);
    } else {
      EXPECT_FALSE(r.err.has_value());
    }
    // A broken frame gets no reply; the error goes only to the caller.
    EXPECT_TRUE(sink.data.empty());
  }
}

}  // namespace
