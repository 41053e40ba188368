// Service-identifier replies of the signing server (whole HTTP replies: status line, headers, XML body).
// Input: request type byte, switch byte, then the reply.
#include <cstdint>
#include <cstring>
#include <memory>

#include "clientapi/codec/messages/CQivoSocketXML.h"
#include "common/reply_checks.h"

namespace {

// Request types the service-identifier parsers tell apart.
const int kRequestTypes[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                             18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 39, 40, 43, 50};

// A parser that answers 0 promises that the positions it gives lie inside the reply, and those are
// checked. After another answer the outputs are ignored. Calls whose result is dropped are there
// for what they read.
void Analyze(const CQivoSocketXML& xml, const fuzz::ReplyInput& in) {
  const char* r = in.reply;
  const int n = in.receiveLen;
  xml.GetHttpStatus(r, n);
  xml.GetExceptionErrCode(r, n);
  xml.GetStatusErrCode(r, n);
  xml.AnalyzeResponse(r, n);

  ResultLocator loc;
  loc.iRequestType = in.iRequestType;
  ReplyFieldTable table;
  if (xml.AnalyzeResponse_Sign(r, n, loc, table) == 0) fuzz::CheckLocator(loc, n);
  fuzz::CheckTable(table, n);

  int pos = 0, len = 0;
  // The table is used twice. Without clearing, fields found by the signing parser could be checked
  // as if the verifying parser had found them.
  table.Clear();
  if (xml.AnalyzeResponse_VerifySign(r, n, in.iRequestType, table, &pos, &len, in.flags & 1) == 0) {
    FUZZ_CHECK(fuzz::RangeInside(pos, len, n));
    fuzz::CheckTable(table, n);
  }

  using WsParser = int (CQivoSocketXML::*)(const char*, int, ResultLocator&) const;
  // These four share one signature, so a loop covers them. Each gets a fresh locator, and no range
  // is carried over from the parser before.
  const WsParser wsParsers[] = {&CQivoSocketXML::AnalyzeResponse_WSpriKeyDecrypt,
                                &CQivoSocketXML::AnalyzeResponse_WSpubKeyEncrypt,
                                &CQivoSocketXML::AnalyzeResponse_WSqueryCTLAltNames,
                                &CQivoSocketXML::AnalyzeResponse_WSqueryCTL};
  for (WsParser parse : wsParsers) {
    ResultLocator ws;
    if ((xml.*parse)(r, n, ws) == 0) fuzz::CheckLocator(ws, n);
  }
  xml.AnalyzeResponse_WSdelCTL(r, n);
  xml.AnalyzeResponse_WSsetCTL(r, n);

  int offset = 0, length = 0;
  if (xml.FindElement(r, n, "<DSignData", "</DSignData>", &offset, &length) == 0)
    FUZZ_CHECK(fuzz::RangeInside(offset, length, n));
  for (int group : {-1, -2, -3}) {
    for (int index = 0; index < 24; ++index) {
      // Both are reset for each of the 72 lookups, so a success that sets nothing is judged on an
      // empty range and not on the last one found.
      offset = length = 0;
      if (xml.GetXmlReplyField(r, n, group, index, &offset, &length) == 0)
        FUZZ_CHECK(fuzz::RangeInside(offset, length, n));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two bytes are the least that hold the type and the switches. The upper limit of 1 MiB also
  // keeps the length within an int.
  if (size < 2 || size > (1 << 20)) return 0;
  const size_t n = size - 2;
  // The reply in an exact-size buffer without a terminating zero: nothing may read past its length.
  std::unique_ptr<char[]> reply(new char[n > 0 ? n : 1]);
  if (n) std::memcpy(reply.get(), data + 2, n);
  fuzz::ReplyInput in;
  // The modulo maps any byte onto the 39 listed types: byte 38 selects the last, 50, and byte 40
  // wraps to index 1, type 1.
  in.iRequestType = kRequestTypes[data[0] % (sizeof kRequestTypes / sizeof kRequestTypes[0])];
  in.flags = data[1];
  in.reply = reply.get();
  in.receiveLen = static_cast<int>(n);
  CQivoSocketXML xml;
  Analyze(xml, in);
  return 0;
}
