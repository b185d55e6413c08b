/*
 * Checks that a default-constructed engine starts with a chunk capacity of 512.
 */
#include <gtest/gtest.h>
#include "dsp/NimbraVeskEngine.h"
TEST (EngineSmoke, Builds) { NimbraVeskEngine e; EXPECT_EQ (e.chunkCapacity, 512); }
