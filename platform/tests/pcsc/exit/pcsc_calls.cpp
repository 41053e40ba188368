/*
 * Fills one static table with four SCard addresses, so the returned pointer outlives the call.
 */
#include "platform/tests/pcsc/exit/pcsc_calls.h"

extern "C" __attribute__((visibility("default"))) const PcscCalls* PcscExitCalls() {
  static const PcscCalls calls{&SCardEstablishContext, &SCardReleaseContext, &SCardListReadersA,
                               &SCardGetStatusChangeA};
  return &calls;
}
