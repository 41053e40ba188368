// Small helpers of the SOF methods: text lengths, decimal item texts, Base64 copies and malloc'd answers.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

namespace softext {

// Result codes the SOF methods produce themselves.
constexpr int kNotSupported = 0x0B000002;
constexpr int kBadParameter = 0x0B000419;
constexpr int kTimeStampMismatch = 0x0B000410;
constexpr int kBadArgument = 3001;
constexpr int kShortBuffer = 3106;
constexpr int kDecodeFailed = 1;

int Length(const char* text);
// The decimal text of a number, false when it takes more than 7 characters.
bool ItemText(int value, std::string& text);
// Decodes a Base64 text into a new buffer (the caller's text stays as it is); false when nothing decodes.
bool DecodeCopy(const char* text, std::vector<BYTE>& bytes);
// Standard Base64 with padding and no line breaks.
std::string Encode(const BYTE* data, size_t len);
// The 20-byte SHA-1 digest of len bytes.
std::string Sha1(const char* data, int len);
// Hands an answer to the caller: *answer a new zero-filled malloc'd block with the answer and a NUL,
// *answerLen its length; a null pointer skips that output. False when memory runs out.
bool Deliver(const std::string& text, char** answer, int* answerLen);
// Copies an answer into a caller buffer of capacity *outLen, no NUL: a null buffer asks for the length,
// a short one gives 3106 with the needed length. 3001 for a buffer without a length.
int CopyOut(const std::string& text, char* out, int* outLen);

}  // namespace softext
