/*
 * Starts the engine, sends nothing and expects status 0 after end of input.
 */
#include <gtest/gtest.h>

#include "support/engine_process.hpp"

using testing_support::EngineProcess;

TEST(ProtocolSmoke, EmptyInputExitsCleanly) {
  EngineProcess e;
  EXPECT_EQ(e.closeAndWait(), 0);
}
