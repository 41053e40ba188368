// A fake HS token library for the tests of the HS back-ends: readers and their states, tokens with
// serial, label, containers with flags and a certificate per selector, PINs and tries, failures per
// call, and device-change procedures fired from a thread of its own. Driven through this interface
// by tests that link it, so that the library a back-end loads by path shares the same state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#define HS_FAKE_API __attribute__((visibility("default")))

namespace hsfake {

struct Container {
  std::string name;
  uint32_t flags = 0;
  std::vector<uint8_t> cert1, cert2;  // by selector; empty: none
  uint32_t claim = 0;                 // nonzero: reads and size queries report this length
};

struct Token {
  uint8_t serial[8] = {};
  std::string label;
  std::string userPin = "123456";
  std::string adminPin = "12345678";
  uint32_t tries = 6;
  uint32_t maxTries = 6;
  std::vector<Container> containers;
};

struct Reader {
  std::string name;
  uint32_t state = 0x20;  // 0x20: a token is present
  Token token;
};

// Codes of failed calls.
constexpr uint32_t kFail = 0x0A000001;
constexpr uint32_t kPinIncorrect = 0x0A000024;

HS_FAKE_API void Reset();
// The fake's state; change it between calls only.
HS_FAKE_API std::vector<Reader>& Readers();
// Calls of function answer code: the nth call from now only (1 based), or every call when nth is 0.
// Its count starts again.
HS_FAKE_API void FailCall(const std::string& function, uint32_t code, int nth = 0);
// The reader list replaced by these raw bytes, reported as size.
HS_FAKE_API void SetRawReaderList(const std::vector<char>& bytes, uint32_t size);
// Calls the procedure registered for reader (insert or remove) on a thread of the fake's, and
// waits for it; false when none is registered.
HS_FAKE_API bool FireEvent(const std::string& reader, bool insert);
// The readers with a registration.
HS_FAKE_API std::vector<std::string> Registered();
// Devices connected and not yet disconnected, and transactions begun and not ended.
HS_FAKE_API int OpenDevices();
HS_FAKE_API int OpenTransactions();
// One line per call: the function name and its arguments.
HS_FAKE_API std::vector<std::string> CallLog();
HS_FAKE_API int Count(const std::string& function);

// A token with a serial from text (up to 8 bytes) and label.
HS_FAKE_API Reader MakeReader(const std::string& name, const std::string& serial, const std::string& label);
// A container with its flags and certificates.
HS_FAKE_API Container MakeContainer(const std::string& name, uint32_t flags, std::vector<uint8_t> cert1 = {},
                                    std::vector<uint8_t> cert2 = {});

}  // namespace hsfake
