// A fake GM/T 0016 SKF library for the tests of the SKF back-ends: devices, applications, containers
// with certificates, PINs, events and injected failures, driven through this control interface. A copy
// loaded in another process is set up by the file "<library file>.setup" beside it (see SkfFake.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#define SKF_FAKE_API __attribute__((visibility("default")))

namespace skffake {

struct Container {
  Container() = default;
  explicit Container(std::string containerName, std::vector<uint8_t> sign = {}, std::vector<uint8_t> enc = {})
      : name(std::move(containerName)), signCert(std::move(sign)), encCert(std::move(enc)) {}

  std::string name;
  std::vector<uint8_t> signCert;  // empty: none
  std::vector<uint8_t> encCert;
  uint32_t signQueryCode = 0;     // nonzero: the signature size query answers it
  uint32_t reportedSize = 0;      // nonzero: size queries report it whatever the data
};

struct Application {
  std::string name;
  std::string userPin = "12345678";
  std::string adminPin = "88888888";
  uint32_t userTries = 6;
  uint32_t maxTries = 6;
  std::vector<Container> containers;
};

struct Device {
  std::string name;
  bool present = true;        // listed for bPresent TRUE
  bool supported = true;      // listed for bPresent FALSE
  std::string serial;
  std::string label;
  std::vector<Application> applications;
};

// The SAR code of a missing certificate and of a failed call.
constexpr uint32_t kSarObjErr = 0x0A00000D;
constexpr uint32_t kSarFail = 0x0A000001;
constexpr uint32_t kSarPinIncorrect = 0x0A000024;

SKF_FAKE_API void Reset();
// The fake's state; change it between calls only (no lock is held for the caller).
SKF_FAKE_API std::vector<Device>& Devices();
// Every call of function answers code: the nth call only (1 based), or every call when nth is 0.
SKF_FAKE_API void FailCall(const std::string& function, uint32_t code, int nth = 0);
// Name lists of function ("SKF_EnumDev", "SKF_EnumApplication", "SKF_EnumContainer") replaced by these
// raw bytes, reported as size.
SKF_FAKE_API void SetRawList(const std::string& function, const std::vector<char>& bytes, uint32_t size);
// Queues one device event for the waiting listener.
SKF_FAKE_API void PushEvent(const std::string& deviceName, uint32_t event);
// Waits answer this code at once (0: block until an event or a cancel).
SKF_FAKE_API void FailWaits(uint32_t code);
// When set, a cancel that arrives while no wait is pending is lost.
SKF_FAKE_API void LoseEarlyCancel(bool lose);
// When set, cancels are logged but end no wait.
SKF_FAKE_API void IgnoreCancel(bool ignore);
SKF_FAKE_API int WaitCount();
// One line per call: the function name and its arguments.
SKF_FAKE_API std::vector<std::string> CallLog();
SKF_FAKE_API int Count(const std::string& function);

}  // namespace skffake
