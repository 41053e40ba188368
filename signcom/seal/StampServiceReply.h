// The stamp service's two replies to an image conversion: the access token, then the converted image.
#pragma once

#include <string>

#include "signcom/reply/ResultReply.h"

namespace signcom {

class StampServiceReply {
 public:
  // The access token of a token reply, empty unless its status is "0"; false when the reply is no JSON
  // object.
  static bool ReadAccessToken(const std::string& text, std::string& token);
  // The conversion reply into reply: the image on status "0", the service's own code and message on a
  // refusal, code 7 when the reply is unreadable.
  static void AnswerConversion(const std::string& text, ResultReply& reply);
  // Leading decimal digits (with a sign) as an int; none, or out of range, gives 0.
  static int DecimalInt(const std::string& text);
};

}  // namespace signcom
