// Business-type replies of the signing server: "errorcode" and Base64 "errormsg" headers, result
// fields as headers, the result as the body. Input: request type byte, switch byte, then the reply.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "clientapi/codec/messages/CQivoSocketXML.h"
#include "clientapi/codec/messages/MessageText.h"
#include "common/reply_checks.h"

namespace {

const int kRequestTypes[] = {1, 2, 5, 8, 50, 101, 102, 106, 107, 108};

// The message area is a separate allocation of its stated size, so that writes past it are caught.
void CheckHeaderError(const CQivoSocketXML& xml, const char* r, int n, int areaSize) {
  std::unique_ptr<char[]> area(new char[areaSize]);
  std::memset(area.get(), 'x', static_cast<size_t>(areaSize));
  xml.GetHeaderError(r, n, area.get(), areaSize);
  // Untouched, or holding a terminated text.
  bool untouched = true;
  for (int i = 0; i < areaSize; ++i) untouched = untouched && area[i] == 'x';
  FUZZ_CHECK(untouched || std::memchr(area.get(), '\0', static_cast<size_t>(areaSize)) != nullptr);
  xml.AnalyzeResponseHeader(r, n, area.get(), areaSize);
}

void Analyze(const CQivoSocketXML& xml, const fuzz::ReplyInput& in) {
  const char* r = in.reply;
  const int n = in.receiveLen;
  CheckHeaderError(xml, r, n, CQivoSocketXML::kMessageAreaSize);
  CheckHeaderError(xml, r, n, 1 + static_cast<int>(in.flags >> 4));
  xml.GetHeaderError(r, n, nullptr);

  std::unique_ptr<char[]> message(new char[CQivoSocketXML::kMessageAreaSize]);
  ResultLocator loc;
  loc.iRequestType = in.iRequestType;
  ReplyFieldTable table;
  if (xml.AnalyzeResponse_Sign_1(r, n, loc, table, message.get()) == 0) {
    fuzz::CheckLocator(loc, n);
    fuzz::CheckTable(table, n);
  }

  const std::string whole(r, static_cast<size_t>(n));
  int pos = 0, len = 0;
  table.Clear();
  if (xml.AnalyzeResponse_VerifySign_1(whole, n, in.iRequestType, table, &pos, &len, in.flags & 1,
                                       message.get()) == 0) {
    FUZZ_CHECK(fuzz::RangeInside(pos, len, n));
    fuzz::CheckTable(table, n);
  }

  // The field look-ups run on the upper-cased copy, bounded by the received length.
  const std::string upper = MessageText::Upper(whole);
  std::unique_ptr<char[]> upperCopy(new char[n > 0 ? n : 1]);
  if (n) std::memcpy(upperCopy.get(), upper.data(), static_cast<size_t>(n));
  for (int group : {-1, -2, -3, -9}) {
    for (int index = 0; index < 16; ++index) {
      int offset = 0, length = 0;
      if (xml.GetReplyField(upperCopy.get(), group, index, &offset, &length, n) == 0)
        FUZZ_CHECK(fuzz::RangeInside(offset, length, n));
    }
  }
  int offset = 0, length = 0;
  if (xml.FindHeaderValue(upperCopy.get(), "\r\nP10INFOBASE64: ", "\r\n", &offset, &length, n) == 0)
    FUZZ_CHECK(fuzz::RangeInside(offset, length, n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1 << 20)) return 0;
  const size_t n = size - 2;
  std::unique_ptr<char[]> reply(new char[n > 0 ? n : 1]);
  if (n) std::memcpy(reply.get(), data + 2, n);
  fuzz::ReplyInput in;
  in.iRequestType = kRequestTypes[data[0] % (sizeof kRequestTypes / sizeof kRequestTypes[0])];
  in.flags = data[1];
  in.reply = reply.get();
  in.receiveLen = static_cast<int>(n);
  CQivoSocketXML xml;
  Analyze(xml, in);
  return 0;
}
