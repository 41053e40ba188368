// Time-stamp tokens and TimeStampResp messages from the time-stamp server.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "clientapi/codec/TimeStampParser.h"
#include "common/fuzz_check.h"

namespace {

// Each length is held against the whole input, since a part of a token cannot be longer than the
// token it was read from.
void CheckInfo(const TimeStampInfo& info, int n) {
  FUZZ_CHECK(info.iTstInfoLen >= 0 && info.iTstInfoLen <= n);
  FUZZ_CHECK(info.iHashLen >= 0 && info.iHashLen <= n);
  FUZZ_CHECK(info.iSignatureLen >= 0 && info.iSignatureLen <= n);
  FUZZ_CHECK(info.iCertLen >= 0 && info.iCertLen <= n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::vector<BYTE> der(data, data + size);
  const BYTE* p = der.empty() ? nullptr : der.data();
  int n = static_cast<int>(der.size());

  TimeStampInfo token = {};
  if (ParseTimeStampToken(p, n, &token) == 0) CheckInfo(token, n);
  // Released whether or not the parse succeeded. The zeroed start gives the release defined fields
  // even when the parser stopped early.
  FreeTimeStampInfo(&token);

  TimeStampInfo resp = {};
  if (ParseTimeStampResponse(p, n, &resp) == 0) CheckInfo(resp, n);
  FreeTimeStampInfo(&resp);

  BYTE* inner = nullptr;
  // Starting from -1 makes a success that never sets the length fail the check.
  int innerLen = -1;
  if (UnwrapTimeStampResponse(p, n, &inner, &innerLen) == 0) FUZZ_CHECK(innerLen >= 0 && innerLen <= n);
  // The unwrapped message belongs to the caller; inner starts as null, which free accepts.
  free(inner);

  TstInfoFields tst = {};
  ParseTstInfo(p, n, &tst);
  FreeTstInfo(&tst);

  TstInfoFields imprint = {};
  ParseMessageImprint(p, n, &imprint);
  FreeTstInfo(&imprint);
  return 0;
}
