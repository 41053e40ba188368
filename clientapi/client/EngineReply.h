// Work of the request engines on a received reply: decoding a located field in place, re-breaking
// the signature text of a service-identifier reply, and reading a validation answer.
#pragma once

#include <string>

#include "clientapi/records/SocketReply.h"

namespace enginereply {

// True when the text holds only Base64 characters, with "=" padding at its end only; line breaks are
// allowed anywhere.
bool IsBase64Text(const char* text, int len);

// Decodes the Base64 text at [*pos, *pos + *len) of the reply in place; *len becomes the decoded
// length. 0, or 3108 when the text is not Base64 or does not decode (the reply is left as it was).
int DecodeInPlace(SocketReply& reply, int pos, int* len);

// Breaks the content of the first "<DSignData>" element into lines of 64 characters joined by CR LF,
// dropping a CR LF right after the opening tag and right before the closing tag. The received
// length follows the new text.
void RebreakSignature(SocketReply& reply);

// The answer of a certificate validation: "1" is 0, another non-zero decimal number is itself, any
// other text 3201.
int ValidationResult(const std::string& text);

}  // namespace enginereply
