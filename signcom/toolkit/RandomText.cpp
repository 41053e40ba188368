#include "signcom/toolkit/RandomText.h"

#include <openssl/rand.h>

namespace signcom {

namespace {

constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
constexpr unsigned kAlphabetSize = sizeof(kAlphabet) - 1;
// Bytes from this value up are dropped, so that every character is equally likely.
constexpr unsigned kByteLimit = 256 - 256 % kAlphabetSize;

}  // namespace

std::optional<std::string> RandomText(size_t length) {
  std::string text;
  text.reserve(length);
  unsigned char bytes[256];
  while (text.size() < length) {
    if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
    for (unsigned char byte : bytes) {
      if (byte >= kByteLimit) continue;
      text.push_back(kAlphabet[byte % kAlphabetSize]);
      if (text.size() == length) break;
    }
  }
  return text;
}

}  // namespace signcom
