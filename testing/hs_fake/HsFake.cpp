/*
 * Implements the HS library's exported C functions over readers and tokens held in memory, beside
 * the hsfake functions with which a test prepares and inspects them. Both sides share one State.
 * Exported functions that use it start with HS_ENTER, which takes the lock and lets a scripted
 * failure answer in place of the body. Token functions go through TokenOf, so they need a handle
 * from HSConnectDev and a transaction begun on it.
 */
#include "testing/hs_fake/HsFake.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "deridodazuv/hs/HsApi.h"
#include "testing/skf_fake/ScriptedCalls.h"

// C linkage keeps the names unmangled, so a back-end can look them up by name in the loaded
// library.
#define HS_EXPORT extern "C" __attribute__((visibility("default")))

namespace hsfake {

namespace {

struct Registration {
  HS_DEVPROC insert, remove;
  void* user;
};

// A connected device: the index of its reader.
struct Device {
  // An index survives a reallocation of the readers vector, where a pointer would not; TokenOf
  // checks it against the current size.
  size_t reader;
  bool inTransaction = false;
};

struct State {
  std::recursive_mutex lock;
  std::vector<Reader> readers;
  fakecalls::ScriptedCalls calls;
  std::map<std::string, Registration> registrations;
  // Owns the handles given out; being in this set is what makes a handle valid.
  std::set<Device*> devices;
  // While true, HSListReaders answers rawBytes and rawSize instead of the names in readers.
  bool rawList = false;
  std::vector<char> rawBytes;
  uint32_t rawSize = 0;
};

// The state is never deleted, so calls made while static objects are being destroyed still find
// it.
State& S() {
  static State* state = new State;
  return *state;
}

// Compares the pointer without reading through it, so a null or already deleted handle is refused
// without touching freed memory.
Device* Live(State& s, HS_HANDLE handle) {
  Device* device = static_cast<Device*>(handle);
  return s.devices.count(device) ? device : nullptr;
}

// The result points into readers and holds only until that vector or its elements are moved.
Token* TokenOf(State& s, HS_HANDLE handle) {
  Device* device = Live(s, handle);
  if (!device || !device->inTransaction || device->reader >= s.readers.size()) return nullptr;
  return &s.readers[device->reader].token;
}

Container* Find(Token& token, const char* name) {
  for (Container& container : token.containers)
    if (name && container.name == name) return &container;
  return nullptr;
}

// Copies text into a buffer of *length bytes, with its zero when there is room.
void PutText(const std::string& text, char* buffer, uint32_t* length) {
  // A short buffer cuts the text without an error: "ABCDE" with *length 3 stores "ABC" without a
  // zero and sets 3, while *length 8 stores all five, a zero after them, and sets 5.
  size_t n = std::min<size_t>(text.size(), *length);
  memcpy(buffer, text.data(), n);
  if (n < *length) buffer[n] = 0;
  *length = static_cast<uint32_t>(n);
}

// Checks a PIN against the tries left; the count left goes to retries.
uint32_t CheckPin(Token& token, const std::string& expected, const char* pin, uint32_t* retries) {
  // With no tries left even the right PIN is refused, and the unsigned count cannot wrap below
  // zero.
  if (token.tries == 0) {
    if (retries) *retries = 0;
    return kPinIncorrect;
  }
  if (pin && expected == pin) {
    token.tries = token.maxTries;
    if (retries) *retries = token.tries;
    return 0;
  }
  // A null PIN costs a try like a wrong one. From 6 tries, six misses in a row reach 0, and only
  // HSReWriteUserPin among the calls here restores the count.
  --token.tries;
  if (retries) *retries = token.tries;
  return kPinIncorrect;
}

std::string Text(const char* text) { return text ? text : "(null)"; }

}  // namespace

void Reset() {
  State& s = S();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.readers.clear();
  s.calls.Clear();
  s.registrations.clear();
  // Handles a caller still holds become invalid here, since Live no longer finds them.
  for (Device* device : s.devices) delete device;
  s.devices.clear();
  s.rawList = false;
}

std::vector<Reader>& Readers() { return S().readers; }

void FailCall(const std::string& function, uint32_t code, int nth) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.calls.RestartCount(function);
  s.calls.Fail(function, code, nth);
}

void SetRawReaderList(const std::vector<char>& bytes, uint32_t size) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.rawList = true;
  s.rawBytes = bytes;
  s.rawSize = size;
}

bool FireEvent(const std::string& reader, bool insert) {
  Registration registration{};
  {
    State& s = S();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    auto found = s.registrations.find(reader);
    if (found == s.registrations.end()) return false;
    registration = found->second;
  }
  // The registration was copied and the lock released first. The procedure runs on another thread,
  // so an HS call from it would otherwise wait for the lock while this thread waits in join.
  std::thread thread([registration, insert] {
    HS_DEVPROC proc = insert ? registration.insert : registration.remove;
    if (proc) proc(registration.user);
  });
  thread.join();
  return true;
}

std::vector<std::string> Registered() {
  State& s = S();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  std::vector<std::string> names;
  // The map keeps its keys sorted, so names come in alphabetical order, not in order of
  // registration.
  for (const auto& entry : s.registrations) names.push_back(entry.first);
  return names;
}

int OpenDevices() {
  State& s = S();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return static_cast<int>(s.devices.size());
}

int OpenTransactions() {
  State& s = S();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return static_cast<int>(
      std::count_if(s.devices.begin(), s.devices.end(), [](Device* d) { return d->inTransaction; }));
}

std::vector<std::string> CallLog() {
  State& s = S();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return s.calls.Log();
}

int Count(const std::string& function) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return s.calls.Count(function);
}

Reader MakeReader(const std::string& name, const std::string& serial, const std::string& label) {
  Reader reader;
  reader.name = name;
  // A shorter serial leaves the remaining bytes zero; a longer one is cut at 8.
  memcpy(reader.token.serial, serial.data(), std::min<size_t>(serial.size(), 8));
  reader.token.label = label;
  return reader;
}

Container MakeContainer(const std::string& name, uint32_t flags, std::vector<uint8_t> cert1,
                        std::vector<uint8_t> cert2) {
  Container container;
  container.name = name;
  container.flags = flags;
  container.cert1 = std::move(cert1);
  container.cert2 = std::move(cert2);
  return container;
}

}  // namespace hsfake

using namespace hsfake;

// Declares s and guard in the function that uses it, so the lock is held until that function
// returns. Enter sees the call before its arguments are checked, and a nonzero result from it is
// returned at once.
#define HS_ENTER(name, args)                           \
  State& s = S();                                      \
  std::lock_guard<std::recursive_mutex> guard(s.lock); \
  if (uint32_t failed = s.calls.Enter(name, args)) return failed

HS_EXPORT HS_RV HSListReaders(char* names, uint32_t* length, uint32_t* count) {
  HS_ENTER("HSListReaders", names ? "buffer" : "null");
  if (!length) return kFail;
  std::vector<char> bytes;
  uint32_t reported;
  if (s.rawList) {
    bytes = s.rawBytes;
    reported = s.rawSize;
  } else {
    // Each name ends with a zero and one more zero ends the list: readers "A" and "BC" give A 0 B
    // C 0 0, so 6 is reported. No readers give a single zero and 1.
    for (const Reader& reader : s.readers) {
      bytes.insert(bytes.end(), reader.name.begin(), reader.name.end());
      bytes.push_back(0);
    }
    bytes.push_back(0);
    reported = static_cast<uint32_t>(bytes.size());
  }
  if (count) *count = static_cast<uint32_t>(s.readers.size());
  if (!names) {
    *length = reported;
    return 0;
  }
  // The smaller size decides, because a raw list may claim more than it holds: 4 bytes reported as
  // 10 still fit a buffer of 4, and *length then becomes 10.
  if (*length < std::min<size_t>(bytes.size(), reported)) return kFail;
  memcpy(names, bytes.data(), std::min<size_t>(bytes.size(), *length));
  *length = reported;
  return 0;
}

HS_EXPORT HS_RV HSGetDevState(const char* reader, uint32_t* state) {
  HS_ENTER("HSGetDevState", Text(reader));
  for (const Reader& r : s.readers)
    if (reader && r.name == reader) {
      *state = r.state;
      return 0;
    }
  return kFail;
}

#ifndef HS_FAKE_NO_CONNECT
HS_EXPORT HS_RV HSConnectDev(const char* reader, HS_HANDLE* device) {
  HS_ENTER("HSConnectDev", Text(reader));
  for (size_t i = 0; i < s.readers.size(); ++i)
    if (reader && s.readers[i].name == reader && s.readers[i].state == 0x20) {
      // Each connect makes a handle of its own, so one reader can have several, each with its own
      // transaction flag.
      Device* handle = new Device{i};
      s.devices.insert(handle);
      *device = handle;
      return 0;
    }
  return kFail;
}
#endif

HS_EXPORT HS_RV HSDisconnectDev(HS_HANDLE device) {
  HS_ENTER("HSDisconnectDev", "");
  Device* live = Live(s, device);
  if (!live) return kFail;
  s.devices.erase(live);
  // The transaction flag lives in the handle, so disconnecting also drops a transaction that was
  // not ended.
  delete live;
  return 0;
}

HS_EXPORT HS_RV HSBeginTransaction(HS_HANDLE device) {
  HS_ENTER("HSBeginTransaction", "");
  Device* live = Live(s, device);
  // Transactions do not nest on one handle; those of other handles to the same reader are not
  // looked at.
  if (!live || live->inTransaction) return kFail;
  live->inTransaction = true;
  return 0;
}

HS_EXPORT HS_RV HSEndTransaction(HS_HANDLE device) {
  HS_ENTER("HSEndTransaction", "");
  Device* live = Live(s, device);
  if (!live || !live->inTransaction) return kFail;
  live->inTransaction = false;
  return 0;
}

HS_EXPORT HS_RV HSGetSerial(HS_HANDLE device, uint8_t* serial) {
  HS_ENTER("HSGetSerial", "");
  Token* token = TokenOf(s, device);
  if (!token) return kFail;
  // Copies all 8 bytes without a length argument, so the caller's buffer must hold that many.
  memcpy(serial, token->serial, sizeof token->serial);
  return 0;
}

HS_EXPORT HS_RV HSReadLabel(HS_HANDLE device, char* label, uint32_t* length) {
  HS_ENTER("HSReadLabel", "");
  Token* token = TokenOf(s, device);
  if (!token || !label || !length) return kFail;
  PutText(token->label, label, length);
  return 0;
}

HS_EXPORT HS_RV HSGetContainerNum(HS_HANDLE device, uint32_t* count) {
  HS_ENTER("HSGetContainerNum", "");
  Token* token = TokenOf(s, device);
  if (!token) return kFail;
  *count = static_cast<uint32_t>(token->containers.size());
  return 0;
}

HS_EXPORT HS_RV HSGetContainerName(HS_HANDLE device, uint32_t index, char* name, uint32_t* length, uint32_t* flags) {
  // Records the flags value the caller passed in, before the container's flags overwrite it.
  HS_ENTER("HSGetContainerName", std::to_string(index) + "," + std::to_string(flags ? *flags : 0));
  Token* token = TokenOf(s, device);
  if (!token || index >= token->containers.size() || !name || !length) return kFail;
  PutText(token->containers[index].name, name, length);
  if (flags) *flags = token->containers[index].flags;
  return 0;
}

HS_EXPORT HS_RV HSReadCert(HS_HANDLE device, const char* container, uint32_t selector, uint8_t* cert,
                           uint32_t* length) {
  HS_ENTER("HSReadCert", Text(container) + "," + std::to_string(selector) + (cert ? ",buffer" : ",null"));
  Token* token = TokenOf(s, device);
  Container* found = token ? Find(*token, container) : nullptr;
  if (!found || !length || (selector != 1 && selector != 2)) return kFail;
  const std::vector<uint8_t>& der = selector == 1 ? found->cert1 : found->cert2;
  // A claim replaces the true size in the answer only: with 3 bytes and a claim of 100, query and
  // read both report 100, but at most 3 bytes are copied.
  uint32_t reported = found->claim ? found->claim : static_cast<uint32_t>(der.size());
  if (!cert) {
    *length = reported;
    return 0;
  }
  // A missing certificate answers a size query with success and 0, unless a claim is set; only
  // reading it fails.
  if (der.empty()) return kFail;
  memcpy(cert, der.data(), std::min<size_t>(der.size(), *length));
  *length = reported;
  return 0;
}

HS_EXPORT HS_RV HSVerifyUserPin(HS_HANDLE device, const char* pin, uint32_t* retries) {
  HS_ENTER("HSVerifyUserPin", Text(pin));
  Token* token = TokenOf(s, device);
  if (!token) return kFail;
  return CheckPin(*token, token->userPin, pin, retries);
}

HS_EXPORT HS_RV HSChangeUserPin(HS_HANDLE device, const char* oldPin, const char* newPin, uint32_t* retries) {
  HS_ENTER("HSChangeUserPin", Text(oldPin) + "," + Text(newPin));
  Token* token = TokenOf(s, device);
  if (!token || !newPin) return kFail;
  // The old PIN is checked as in HSVerifyUserPin, so a wrong one costs a try and a right one
  // restores them all.
  uint32_t rv = CheckPin(*token, token->userPin, oldPin, retries);
  if (rv == 0) token->userPin = newPin;
  return rv;
}

HS_EXPORT HS_RV HSReWriteUserPin(HS_HANDLE device, const char* adminPin, const char* newPin, uint32_t* value) {
  HS_ENTER("HSReWriteUserPin", Text(adminPin) + "," + Text(newPin));
  Token* token = TokenOf(s, device);
  if (!token || !newPin) return kFail;
  // A wrong admin PIN leaves the tries alone; the token keeps no count for it.
  if (!adminPin || token->adminPin != adminPin) return kPinIncorrect;
  token->userPin = newPin;
  token->tries = token->maxTries;
  if (value) *value = 0;
  return 0;
}

HS_EXPORT HS_RV HSDelContainer(HS_HANDLE device, const char* container) {
  HS_ENTER("HSDelContainer", Text(container));
  Token* token = TokenOf(s, device);
  Container* found = token ? Find(*token, container) : nullptr;
  if (!found) return kFail;
  // The pointer's distance from the first element gives the position to erase. Later containers
  // move down by one, so their indexes for HSGetContainerName change.
  token->containers.erase(token->containers.begin() + (found - token->containers.data()));
  return 0;
}

HS_EXPORT HS_RV HSSetDevChgEvent(const char* reader, HS_DEVPROC insertProc, HS_DEVPROC removeProc, void* userData,
                                 uint32_t) {
  HS_ENTER("HSSetDevChgEvent", Text(reader));
  if (!reader) return kFail;
  // A new registration for the same reader replaces the earlier one. The name is not checked
  // against readers.
  s.registrations[reader] = {insertProc, removeProc, userData};
  return 0;
}

// Bound by the back-ends and never called.
HS_EXPORT HS_RV HSGetDeviceInfo() { return kFail; }
HS_EXPORT HS_RV HS33ImprotRSA() { return kFail; }
