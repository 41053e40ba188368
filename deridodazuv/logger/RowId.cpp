#include "deridodazuv/logger/RowId.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "platform/crypt_key.h"

namespace deridodazuv {

namespace {

uint64_t XorShift128Plus(uint64_t state[2]) {
  uint64_t s1 = state[0];
  const uint64_t s0 = state[1];
  state[0] = s0;
  s1 ^= s1 << 23;
  state[1] = s1 ^ s0 ^ (s1 >> 18) ^ (s0 >> 5);
  return state[1] + s0;
}

void PutLittleEndian(uint64_t value, uint8_t* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool RandomState(uint64_t state[2]) {
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return false;
  uint8_t seed[16];
  bool ok = CryptGenRandom(prov, sizeof(seed), seed) != FALSE;
  CryptReleaseContext(prov, 0);
  if (ok) std::memcpy(state, seed, sizeof(seed));
  return ok;
}

// Without a random source: a counter in the first eight digits, then the time and the process id.
void FallbackBytes(uint8_t bytes[16]) {
  static std::atomic<uint32_t> counter{0};
  uint32_t count = counter.fetch_add(1);
  uint64_t now = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  uint32_t pid = static_cast<uint32_t>(::getpid());
  std::memcpy(bytes, &count, 4);
  PutLittleEndian(now, bytes + 4);
  std::memcpy(bytes + 12, &pid, 4);
}

}  // namespace

std::string MakeUuidV4Text(const uint8_t bytes[16]) {
  static const char kTemplate[] = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  int nibble = 0;
  for (const char* p = kTemplate; *p; ++p) {
    if (*p != 'x' && *p != 'y') {
      out.push_back(*p);
      continue;
    }
    uint8_t byte = bytes[nibble / 2];
    int value = (nibble % 2 == 0) ? (byte & 0x0F) : (byte >> 4);
    ++nibble;
    out.push_back(*p == 'x' ? kHex[value] : "89ab"[value & 3]);
  }
  return out;
}

std::string MakeRowId() {
  uint8_t bytes[16];
  uint64_t state[2] = {0, 0};
  if (RandomState(state)) {
    PutLittleEndian(XorShift128Plus(state), bytes);
    PutLittleEndian(XorShift128Plus(state), bytes + 8);
  } else {
    FallbackBytes(bytes);
  }
  std::string text = MakeUuidV4Text(bytes);
  std::string id;
  for (char c : text) {
    if (c != '-') id.push_back(c);
  }
  return id;
}

}  // namespace deridodazuv
