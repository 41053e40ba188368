// Checks shared by the reply-parser targets: every range a parser hands out lies in the reply.
#pragma once

#include "clientapi/codec/messages/ResultLocator.h"
#include "clientapi/records/ReplyFieldTable.h"
#include "common/fuzz_check.h"

namespace fuzz {

// A located range is inside the received reply, or is the "absent" form (-1, -1).
inline bool RangeInside(int offset, int length, int receiveLen) {
  if (offset == -1 && length == -1) return true;
  return offset >= 0 && length >= 0 && static_cast<long long>(offset) + length <= receiveLen;
}

inline void CheckTable(const ReplyFieldTable& table, int receiveLen) {
  for (int pair = 1; pair <= ReplyFieldTable::kPairs; ++pair)
    FUZZ_CHECK(RangeInside(table.PairOffset(pair), table.PairLength(pair), receiveLen));
}

inline void CheckLocator(const ResultLocator& loc, int receiveLen) {
  FUZZ_CHECK(RangeInside(loc.iDataPos, loc.iDataLen, receiveLen));
  FUZZ_CHECK(RangeInside(loc.iPartPos, loc.iPartLen, receiveLen));
}

// Input layout of the reply targets: one byte of request type, one byte of switches, then the reply.
struct ReplyInput {
  int iRequestType;
  unsigned flags;
  const char* reply;
  int receiveLen;
};

}  // namespace fuzz
