// What the PC/SC tests on a private pcscd share: a PC/SC code as text, and pcscd started with the
// simulated token in the reader's first slot.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/pcsc.h"
#include "testing/pcsc/SimTokenReader.h"

namespace pcsc_tests {

inline std::string Code(LONG rv) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(rv));
  return text;
}

inline ::testing::AssertionResult StartWithToken(pcsc_harness::SimTokenReader& reader) {
  try {
    reader.start();
  } catch (const pcsc_harness::PcscdError& error) {
    return ::testing::AssertionFailure() << error.what();
  }
  if (!reader.insert(0)) return ::testing::AssertionFailure() << "the simulated token did not appear";
  return ::testing::AssertionSuccess();
}

}  // namespace pcsc_tests
