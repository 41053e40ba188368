/*
 * Compares the encoded fingerprint commands with fixed byte strings, one table row per builder and
 * mode. Where an argument ends up differs by command: some go to P1 or P2, others into the body
 * after the two-byte application number.
 */
#include "skf/apdu/sc_finger_builder.h"

#include <gtest/gtest.h>

#include "skf/tests/apdu/apdu_test_util.h"

namespace {

using B = sc_finger_builder;

// The four INS B5 builders are told apart by P1 alone: 00 clean, 01 unblock, 02 enable, 03
// disable. In VerifyFingerPrint the third argument becomes P1 and the fourth the last body byte,
// which is why the start and test rows have those two values exchanged.
TEST(FingerBuilder, Commands) {
  check_commands({
      {"CreateFingerPrintRecord", [] { return B::CreateFingerPrintRecord(1, 0, 0, 10, 10, 1, 1); },
       "C0 B0 00 00 00 00 06 0001 0A 0A 01 01"},
      {"EnrollFingerPrint start", [] { return B::EnrollFingerPrint(1, 1, 3, 1); },
       "C0 B1 01 01 00 00 03 0001 03 0000"},
      {"EnrollFingerPrint step", [] { return B::EnrollFingerPrint(1, 0, 3, 0); },
       "C0 B1 00 00 00 00 03 0001 03 0000"},
      {"VerifyFingerPrint start", [] { return B::VerifyFingerPrint(1, 1, 1, 0); },
       "C0 B2 01 01 00 00 03 0001 00 0000"},
      {"VerifyFingerPrint test", [] { return B::VerifyFingerPrint(1, 1, 0, 1); },
       "C0 B2 00 01 00 00 03 00 01 01 00 00"},
      {"DeleteFingerPrint all fingers", [] { return B::DeleteFingerPrint(1, 1, B::ALL_FINGERS); },
       "C0 B3 FF 01 00 00 02 00 01"},
      {"GetFingerPrintInfo", [] { return B::GetFingerPrintInfo(0x0102, 1); },
       "C0 B4 00 01 00 00 02 0102 0000"},
      {"CleanFingerPrint", [] { return B::CleanFingerPrint(); }, "C0 B5 00 00"},
      {"UnblockFingerPrint", [] { return B::UnblockFingerPrint(1, 1); },
       "C0 B5 01 01 00 00 02 0001"},
      {"EnableDisableFingerPrintCFG enable",
       [] { return B::EnableDisableFingerPrintCFG(1, 1, B::ENABLE); },
       "C0 B5 02 01 00 00 02 0001"},
      {"EnableDisableFingerPrintCFG disable administrator",
       [] { return B::EnableDisableFingerPrintCFG(1, 0, B::DISABLE); },
       "C0 B5 03 00 00 00 02 0001"},
      {"EnrollVerifyCancel", [] { return B::EnrollVerifyCancel(); }, "C0 BC 00 00"},
  });
}

}  // namespace
