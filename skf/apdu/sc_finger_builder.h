// Builders of the fingerprint commands. Each returns a new command object (null on no memory).
#pragma once

#include "skf/apdu/sc_apdu.h"

class sc_finger_builder {
 public:
  static constexpr ULONG ALL_FINGERS = 0xFF;
  static constexpr ULONG ENABLE = 2;   // P1 of EnableDisableFingerPrintCFG
  static constexpr ULONG DISABLE = 3;

  static sc_apdu_ptr CreateFingerPrintRecord(ULONG app_id, ULONG p1, ULONG p2, ULONG b1, ULONG b2,
                                             ULONG b3, ULONG b4);
  // step_flag 1 starts the enrolment, 0 performs a step.
  static sc_apdu_ptr EnrollFingerPrint(ULONG app_id, ULONG pin_type, ULONG finger_index,
                                       ULONG step_flag);
  // mode 0 verify, 1 test, 2 long answer.
  static sc_apdu_ptr VerifyFingerPrint(ULONG app_id, ULONG pin_type, ULONG step_flag, ULONG mode);
  static sc_apdu_ptr DeleteFingerPrint(ULONG app_id, ULONG pin_type, ULONG finger_index);
  static sc_apdu_ptr GetFingerPrintInfo(ULONG app_id, ULONG pin_type);
  static sc_apdu_ptr CleanFingerPrint();
  static sc_apdu_ptr UnblockFingerPrint(ULONG app_id, ULONG pin_type);
  static sc_apdu_ptr EnableDisableFingerPrintCFG(ULONG app_id, ULONG pin_type, ULONG p1);
  static sc_apdu_ptr EnrollVerifyCancel();
};
