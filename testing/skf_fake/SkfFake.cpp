/*
 * Answers the SKF token calls from an in-memory model of devices, applications and containers,
 * which tests fill and script through the functions of the skffake namespace. One State behind one
 * mutex holds the model, the call log, the handles and the event queue. A typical call locks it,
 * passes through Enter for logging and scripted failures, resolves its handle with Find and then
 * works on the model. A listener waiting for device events sleeps on the condition variable, which
 * frees the mutex so that other threads can queue events or cancel.
 */
#include "testing/skf_fake/SkfFake.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "skf/include/tokensuite/skf.h"
#include "testing/skf_fake/ScriptedCalls.h"

namespace skffake {

namespace {

// The size is kept apart from the bytes so that a test can have a list report a length that does
// not match its content.
struct RawList {
  std::vector<char> bytes;
  uint32_t size;
};

// An event raised by the nth call of a function (from the setup file).
struct Trigger {
  std::string function;
  // Counts from 1 and is compared with the number of calls since the last reset.
  int nth;
  std::string device;
  uint32_t event;
};

// What a handle stands for: indexes into the devices, applications and containers.
struct Handle {
  int kind;  // 1 device, 2 application, 3 container
  // Positions instead of pointers, so a handle does not dangle when a vector grows and moves its
  // elements. Levels below the kind stay 0, as in {2, device, application, 0}.
  size_t device, application, container;
};

struct State {
  std::mutex lock;
  std::condition_variable wake;
  std::vector<Device> devices;
  fakecalls::ScriptedCalls calls;
  std::map<std::string, RawList> rawLists;
  std::deque<std::pair<std::string, uint32_t>> events;
  // Element addresses serve as handles. A deque does not move its elements on push_back, and none
  // are removed, so no address is given out twice.
  std::deque<Handle> handles;
  // The handles still open. Closing removes the address here and leaves the deque element in
  // place.
  std::set<const void*> live;
  std::vector<Trigger> triggers;
  // When not 0, waits return this code at once instead of sleeping.
  uint32_t waitCode = 0;
  bool loseEarlyCancel = false;
  bool ignoreCancel = false;
  // Stays set until a wait consumes it, so a cancel can arrive before the wait it ends.
  bool cancelled = false;
  bool waiting = false;
  // Counts entries into the wait function, including those that fail at once.
  int waits = 0;
};

// Created on first use, which may be as early as library load, and never freed, so a listener
// still waiting at exit does not lose its mutex.
State& S() {
  static State* state = new State;
  return *state;
}

// Queues the event and, with the caller's hold on the lock, waits (at most 5 s) until the listener
// has taken it and waits again.
void RaiseAndSettle(State& s, const Trigger& trigger) {
  // Taken before the event is queued, so that only a later wait call satisfies the condition. With
  // waits at 1, the listener takes the event, comes back and makes it 2, and the call goes on.
  const int waits = s.waits;
  s.events.emplace_back(trigger.device, trigger.event);
  s.wake.notify_all();
  // The caller's guard already holds the mutex. Adopting it lets wait_for release it, without
  // which the listener could never take the event.
  std::unique_lock<std::mutex> held(s.lock, std::adopt_lock);
  s.wake.wait_for(held, std::chrono::seconds(5), [&] { return s.events.empty() && s.waiting && s.waits > waits; });
  // Gives the locked mutex back to the caller's guard; otherwise it would be unlocked twice. After
  // a timeout the call simply continues.
  held.release();
}

// Logs the call, raises the events set for its nth call, and answers its injected failure (0 otherwise).
uint32_t Enter(State& s, const std::string& function, const std::string& arguments) {
  // Logging comes first, so the count below includes this call. The failure code is kept while
  // events settle and returned afterwards.
  const uint32_t code = s.calls.Enter(function, arguments);
  const int n = s.calls.Count(function);
  // Settling frees the lock for a while, so callers look up handles and pointers into the model
  // only after Enter has returned.
  for (const Trigger& trigger : s.triggers)
    if (trigger.function == function && trigger.nth == n) RaiseAndSettle(s, trigger);
  return code;
}

void* NewHandle(State& s, Handle handle) {
  s.handles.push_back(handle);
  void* pointer = &s.handles.back();
  s.live.insert(pointer);
  return pointer;
}

const Handle* Find(State& s, const void* handle, int kind) {
  // The address is looked up before it is dereferenced, so null, closed or foreign handles give
  // null and are never read.
  if (!s.live.count(handle)) return nullptr;
  const Handle* found = static_cast<const Handle*>(handle);
  // A handle of another level is refused too, for example a device handle where an application is
  // expected.
  return found->kind == kind ? found : nullptr;
}

// Copies a zero-separated list ended by an empty name, with the size protocol of GM/T 0016.
uint32_t AnswerList(State& s, const std::string& function, const std::vector<std::string>& names, char* buffer,
                    ULONG* size) {
  std::vector<char> bytes;
  uint32_t reported;
  auto raw = s.rawLists.find(function);
  // A raw list replaces the names entirely, both its bytes and its reported size.
  if (raw != s.rawLists.end()) {
    bytes = raw->second.bytes;
    reported = raw->second.size;
  } else {
    // The names "A" and "BC" give A,0,B,C,0 and a closing 0, 6 bytes in all.
    for (const std::string& name : names) {
      bytes.insert(bytes.end(), name.begin(), name.end());
      bytes.push_back(0);
    }
    // With no names, nothing is added and the reported size is 0, not 1.
    if (!bytes.empty()) bytes.push_back(0);
    reported = static_cast<uint32_t>(bytes.size());
  }
  if (!size) return 0x0A000006;
  // Without a buffer only the size is reported, so a caller can ask first and allocate after.
  if (!buffer) {
    *size = reported;
    return 0;
  }
  // Compared with the bytes that will really be copied, because a scripted size may be smaller
  // than those.
  if (*size < bytes.size()) return 0x0A000020;
  // An empty vector may have a null data pointer, which memcpy must not be given.
  if (!bytes.empty()) memcpy(buffer, bytes.data(), bytes.size());
  *size = reported;
  return 0;
}

std::string Hex(const void* pointer) {
  char text[32];
  snprintf(text, sizeof text, "%p", pointer);
  return text;
}

// Null unless the handle is an open container. The pointer leads into the model's vectors and is
// good only until they change.
Container* ContainerOf(State& s, const void* handle) {
  const Handle* h = Find(s, handle, 3);
  if (!h) return nullptr;
  return &s.devices[h->device].applications[h->application].containers[h->container];
}

Application* ApplicationOf(State& s, const void* handle) {
  const Handle* h = Find(s, handle, 2);
  if (!h) return nullptr;
  return &s.devices[h->device].applications[h->application];
}

// A file that cannot be opened gives an empty vector, which the fake treats like a missing
// certificate.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A copy of the library run by another process reads "<its file>.setup" when it loads, one item a line:
//   device NAME SERIAL              a present device with the application "APP1"
//   container NAME SIGN ENC         a container of the last device; DER files, "-" for none
//   event FUNCTION NTH EVENT        the nth call of FUNCTION raises EVENT for the last device and returns
//                                   once the listener has taken it and waits again
void LoadSetup(State& s, std::istream& in) {
  std::string line;
  while (std::getline(in, line)) {
    // Fields are split at white space, so names and paths cannot contain any.
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    // Container and event lines before the first device are ignored, as are unknown kinds.
    if (kind == "device") {
      Device device;
      words >> device.name >> device.serial;
      device.applications.push_back(Application{});
      device.applications.back().name = "APP1";
      s.devices.push_back(device);
    } else if (kind == "container" && !s.devices.empty()) {
      std::string name, sign, enc;
      words >> name >> sign >> enc;
      s.devices.back().applications.back().containers.emplace_back(
          name, sign == "-" ? std::vector<uint8_t>() : ReadBytes(sign), enc == "-" ? std::vector<uint8_t>() : ReadBytes(enc));
    } else if (kind == "event" && !s.devices.empty()) {
      Trigger trigger;
      // "event SKF_EnumDev 2 1" makes the second SKF_EnumDev call raise event 1. The device is the
      // last one read so far, so line order matters.
      words >> trigger.function >> trigger.nth >> trigger.event;
      trigger.device = s.devices.back().name;
      s.triggers.push_back(trigger);
    }
  }
}

// Runs while the library is being loaded, so the model is ready before the first SKF call.
__attribute__((constructor)) void LoadSetupBesideTheLibrary() {
  Dl_info info;
  // dladdr finds the file that contains this very function, so each copy of the library reads the
  // setup beside itself: /tmp/a.so looks for /tmp/a.so.setup.
  if (!dladdr(reinterpret_cast<void*>(&LoadSetupBesideTheLibrary), &info) || !info.dli_fname) return;
  std::ifstream in(std::string(info.dli_fname) + ".setup");
  // With no such file the model starts empty and tests fill it through Devices().
  if (in) LoadSetup(S(), in);
}

}  // namespace

void Reset() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  s.devices.clear();
  s.calls.Clear();
  s.rawLists.clear();
  s.events.clear();
  s.triggers.clear();
  s.waitCode = 0;
  s.loseEarlyCancel = false;
  s.ignoreCancel = false;
  // A leftover cancel would end the next test's first wait at once. The waiting flag is not
  // touched, since it belongs to a listener that may be inside a wait.
  s.cancelled = false;
  s.waits = 0;
}

// Hands out the live list without taking the lock, so change it only while no other thread is in
// an SKF call.
std::vector<Device>& Devices() { return S().devices; }

void FailCall(const std::string& function, uint32_t code, int nth) {
  std::lock_guard<std::mutex> guard(S().lock);
  // Each function has one scripted failure; a new one replaces the old.
  S().calls.Fail(function, code, nth);
}

void SetRawList(const std::string& function, const std::vector<char>& bytes, uint32_t size) {
  std::lock_guard<std::mutex> guard(S().lock);
  // Stays in force for that function until Reset.
  S().rawLists[function] = RawList{bytes, size};
}

void PushEvent(const std::string& deviceName, uint32_t event) {
  std::lock_guard<std::mutex> guard(S().lock);
  // The event is queued even when nobody listens, and the next wait then returns it at once.
  // Unlike a trigger, this does not wait for the listener.
  S().events.emplace_back(deviceName, event);
  S().wake.notify_all();
}

void FailWaits(uint32_t code) {
  std::lock_guard<std::mutex> guard(S().lock);
  // Nothing is notified, so a wait that is already asleep goes on; the code applies from the next
  // one.
  S().waitCode = code;
}

void LoseEarlyCancel(bool lose) {
  std::lock_guard<std::mutex> guard(S().lock);
  // When set, a cancel that arrives while no wait is asleep is dropped instead of being kept for
  // the next one.
  S().loseEarlyCancel = lose;
}

void IgnoreCancel(bool ignore) {
  std::lock_guard<std::mutex> guard(S().lock);
  S().ignoreCancel = ignore;
}

int WaitCount() {
  std::lock_guard<std::mutex> guard(S().lock);
  return S().waits;
}

std::vector<std::string> CallLog() {
  std::lock_guard<std::mutex> guard(S().lock);
  // Returns a copy made under the lock, so the caller can read it while calls continue.
  return S().calls.Log();
}

int Count(const std::string& function) {
  std::lock_guard<std::mutex> guard(S().lock);
  return S().calls.Count(function);
}

}  // namespace skffake

using namespace skffake;

extern "C" {

SKF_API ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  if (uint32_t code = Enter(s, "SKF_EnumDev", bPresent ? "TRUE" : "FALSE")) return code;
  std::vector<std::string> names;
  // TRUE lists the devices marked present, FALSE those marked supported.
  for (const Device& device : s.devices)
    if (bPresent ? device.present : device.supported) names.push_back(device.name);
  return AnswerList(s, "SKF_EnumDev", names, szNameList, pulSize);
}

#ifndef SKF_FAKE_NO_CONNECT
SKF_API ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  if (uint32_t code = Enter(s, "SKF_ConnectDev", szName ? szName : "")) return code;
  // A listed device that is not present cannot be connected, and a null name matches none.
  for (size_t d = 0; d < s.devices.size(); ++d)
    if (szName && s.devices[d].name == szName && s.devices[d].present) {
      *phDev = NewHandle(s, Handle{1, d, 0, 0});
      return 0;
    }
  return 0x0A000023;
}
#endif

SKF_API ULONG SKF_DisConnectDev(DEVHANDLE hDev) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  Enter(s, "SKF_DisConnectDev", Hex(hDev));
  // erase tells whether the handle was open, so closing twice gives an error. A failure scripted
  // for this function is not returned; the call is only logged and counted.
  return s.live.erase(hDev) ? 0 : 0x0A000006;
}

SKF_API ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  if (uint32_t code = Enter(s, "SKF_GetDevInfo", Hex(hDev))) return code;
  const Handle* h = Find(s, hDev, 1);
  if (!h || !pDevInfo) return 0x0A000006;
  const Device& device = s.devices[h->device];
  // A text of the field's full width fills it with no terminating zero.
  memcpy(pDevInfo->SerialNumber, device.serial.data(), std::min(device.serial.size(), sizeof pDevInfo->SerialNumber));
  // No terminating zero is written and other fields stay as they were, so the caller must clear
  // the structure before the call.
  memcpy(pDevInfo->Label, device.label.data(), std::min(device.label.size(), sizeof pDevInfo->Label));
  return 0;
}

SKF_API ULONG SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  if (uint32_t code = Enter(s, "SKF_EnumApplication", Hex(hDev))) return code;
  const Handle* h = Find(s, hDev, 1);
  if (!h) return 0x0A000006;
  std::vector<std::string> names;
  for (const Application& application : s.devices[h->device].applications) names.push_back(application.name);
  return AnswerList(s, "SKF_EnumApplication", names, szAppName, pulSize);
}

SKF_API ULONG SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  if (uint32_t code = Enter(s, "SKF_OpenApplication", szAppName ? szAppName : "")) return code;
  const Handle* h = Find(s, hDev, 1);
  if (!h || !szAppName) return 0x0A000006;
  const auto& applications = s.devices[h->device].applications;
  for (size_t a = 0; a < applications.size(); ++a)
    if (applications[a].name == szAppName) {
      *phApplication = NewHandle(s, Handle{2, h->device, a, 0});
      return 0;
    }
  return 0x0A00002E;
}

SKF_API ULONG SKF_CloseApplication(HAPPLICATION hApplication) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  Enter(s, "SKF_CloseApplication", Hex(hApplication));
  return s.live.erase(hApplication) ? 0 : 0x0A000006;
}

// This and the next four answer a fixed code without touching the state: they are neither logged
// nor counted, and scripted failures do not reach them.
SKF_API ULONG SKF_DevAuth(DEVHANDLE, BYTE*, ULONG) { return 0x0A000001; }
SKF_API ULONG SKF_Encrypt(HANDLE, BYTE*, ULONG, BYTE*, ULONG*) { return 0x0A000001; }
SKF_API ULONG SKF_GenRandom(DEVHANDLE, BYTE*, ULONG) { return 0x0A000001; }
SKF_API ULONG SKF_EncryptInit(HANDLE, BLOCKCIPHERPARAM) { return 0x0A000001; }
SKF_API ULONG SKF_SetSymmKey(DEVHANDLE, BYTE*, ULONG, HANDLE*) { return 0x0A000001; }

SKF_API ULONG SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN, ULONG* pulRetryCount) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  // Both PINs must be non-null, as strings are built from them; they appear in the call log as
  // given.
  if (uint32_t code = Enter(s, "SKF_UnblockPIN", std::string(szAdminPIN) + "," + szNewUserPIN)) return code;
  Application* application = ApplicationOf(s, hApplication);
  if (!application) return 0x0A000006;
  if (application->adminPin != szAdminPIN) {
    // Wrong administrator PINs are not counted down; the reported number is a constant 5.
    if (pulRetryCount) *pulRetryCount = 5;
    return kSarPinIncorrect;
  }
  application->userPin = szNewUserPIN;
  // Unblocking also restores the full number of tries.
  application->userTries = application->maxTries;
  return 0;
}

SKF_API ULONG SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG* pulRetryCount) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  if (uint32_t code = Enter(s, "SKF_VerifyPIN", std::to_string(ulPINType) + "," + szPIN)) return code;
  Application* application = ApplicationOf(s, hApplication);
  if (!application) return 0x0A000006;
  // Type 0 selects the administrator PIN, any other value the user PIN.
  const std::string& expected = ulPINType == 0 ? application->adminPin : application->userPin;
  if (expected == szPIN) {
    // With 2 of 6 tries left, a right user PIN sets the count back to 6.
    if (ulPINType == 1) application->userTries = application->maxTries;
    return 0;
  }
  // Only type 1 uses up tries, and the count stops at zero.
  if (ulPINType == 1 && application->userTries > 0) --application->userTries;
  if (pulRetryCount) *pulRetryCount = ulPINType == 1 ? application->userTries : 5;
  return kSarPinIncorrect;
}

SKF_API ULONG SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  if (uint32_t code = Enter(s, "SKF_EnumContainer", Hex(hApplication))) return code;
  Application* application = ApplicationOf(s, hApplication);
  if (!application) return 0x0A000006;
  std::vector<std::string> names;
  for (const Container& container : application->containers) names.push_back(container.name);
  return AnswerList(s, "SKF_EnumContainer", names, szContainerName, pulSize);
}

SKF_API ULONG SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  if (uint32_t code = Enter(s, "SKF_OpenContainer", szContainerName ? szContainerName : "")) return code;
  const Handle* h = Find(s, hApplication, 2);
  if (!h || !szContainerName) return 0x0A000006;
  const auto& containers = s.devices[h->device].applications[h->application].containers;
  for (size_t c = 0; c < containers.size(); ++c)
    if (containers[c].name == szContainerName) {
      *phContainer = NewHandle(s, Handle{3, h->device, h->application, c});
      return 0;
    }
  return 0x0A000005;
}

SKF_API ULONG SKF_CloseContainer(HCONTAINER hContainer) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  Enter(s, "SKF_CloseContainer", Hex(hContainer));
  return s.live.erase(hContainer) ? 0 : 0x0A000006;
}

SKF_API ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  if (uint32_t code = Enter(s, "SKF_ExportCertificate", std::string(bSignFlag ? "TRUE" : "FALSE") + (pbCert ? ",buffer" : ",size")))
    return code;
  Container* container = ContainerOf(s, hContainer);
  if (!container || !pulCertLen) return 0x0A000006;
  // Fails the signature certificate alone, for size queries and copies alike; the encryption
  // certificate stays readable.
  if (bSignFlag && container->signQueryCode) return container->signQueryCode;
  const std::vector<uint8_t>& cert = bSignFlag ? container->signCert : container->encCert;
  if (cert.empty()) return kSarObjErr;
  // A scripted size overrides the real one in what is reported. With 1000 set, a 900-byte
  // certificate reports 1000 and still copies 900 bytes.
  ULONG size = container->reportedSize ? container->reportedSize : static_cast<ULONG>(cert.size());
  if (!pbCert) {
    *pulCertLen = size;
    return 0;
  }
  // Uses the real length, since that is what memcpy writes.
  if (*pulCertLen < cert.size()) return 0x0A000020;
  memcpy(pbCert, cert.data(), cert.size());
  *pulCertLen = size;
  return 0;
}

SKF_API ULONG SKF_CreateFile(HAPPLICATION, LPSTR, ULONG, ULONG, ULONG) { return 0x0A000001; }
SKF_API ULONG SKF_ReadFile(HAPPLICATION, LPSTR, ULONG, ULONG, BYTE*, ULONG*) { return 0x0A000001; }
SKF_API ULONG SKF_DeleteFile(HAPPLICATION, LPSTR) { return 0x0A000001; }
SKF_API ULONG SKF_WriteFile(HAPPLICATION, LPSTR, ULONG, BYTE*, ULONG) { return 0x0A000001; }

#if defined(SKF_FAKE_NO_EVENTS) && !defined(SKF_FAKE_NO_WAIT)
// SKF_FAKE_NO_EVENTS drops the wait and the cancel function together, while the two narrower
// macros each drop one.
#define SKF_FAKE_NO_WAIT 1
#endif
#if defined(SKF_FAKE_NO_EVENTS) && !defined(SKF_FAKE_NO_CANCEL)
#define SKF_FAKE_NO_CANCEL 1
#endif

#ifndef SKF_FAKE_NO_WAIT
SKF_API ULONG SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent) {
  State& s = S();
  std::unique_lock<std::mutex> guard(s.lock);
  // Counted before the scripted failure is looked up, so WaitCount includes failed waits.
  ++s.waits;
  if (uint32_t code = Enter(s, "SKF_WaitForDevEvent", std::to_string(pulDevNameLen ? *pulDevNameLen : 0))) return code;
  if (s.waitCode) return s.waitCode;
  s.waiting = true;
  // Wakes RaiseAndSettle, which may be waiting for the listener to come back.
  s.wake.notify_all();
  // The condition is tested before sleeping, so an event already queued or a kept cancel returns
  // without delay.
  s.wake.wait_for(guard, std::chrono::seconds(30), [&] { return s.cancelled || !s.events.empty(); });
  s.waiting = false;
  // A cancel goes before queued events, which stay for the next wait. Clearing the flag makes one
  // cancel end one wait.
  if (s.cancelled) {
    s.cancelled = false;
    return 0x0A000001;
  }
  // Reached when 30 s pass with neither an event nor a cancel.
  if (s.events.empty()) return 0x0A000010;
  auto event = s.events.front();
  s.events.pop_front();
  // The length includes the closing zero: "Dev1" needs 5. A shorter buffer receives the needed
  // length and the event number but no name, and the event is not queued again.
  if (event.first.size() + 1 > *pulDevNameLen) {
    *pulDevNameLen = static_cast<ULONG>(event.first.size() + 1);
    *pulEvent = event.second;
    return 0x0A000020;
  }
  memcpy(szDevName, event.first.c_str(), event.first.size() + 1);
  *pulDevNameLen = static_cast<ULONG>(event.first.size() + 1);
  *pulEvent = event.second;
  return 0;
}
#endif

#ifndef SKF_FAKE_NO_CANCEL
SKF_API ULONG SKF_CancelWaitForDevEvent() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  Enter(s, "SKF_CancelWaitForDevEvent", "");
  // Still answers success when the cancel is dropped, so the caller cannot tell from the result.
  if (s.ignoreCancel || (!s.waiting && s.loseEarlyCancel)) return 0;
  // With no wait asleep, the flag is kept and the next wait returns at once.
  s.cancelled = true;
  s.wake.notify_all();
  return 0;
}
#endif

SKF_API ULONG SKF_IsVerifyPIN(HAPPLICATION) { return 0; }

SKF_API ULONG SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,
                            ULONG* pulRetryCount) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  if (uint32_t code = Enter(s, "SKF_ChangePIN", std::to_string(ulPINType) + "," + szOldPin + "," + szNewPin)) return code;
  Application* application = ApplicationOf(s, hApplication);
  if (!application) return 0x0A000006;
  if (application->userPin != szOldPin) {
    // A wrong old PIN uses up a user try, down to zero, and leaves the PIN unchanged.
    if (application->userTries > 0) --application->userTries;
    if (pulRetryCount) *pulRetryCount = application->userTries;
    return kSarPinIncorrect;
  }
  application->userPin = szNewPin;
  if (pulRetryCount) *pulRetryCount = application->maxTries;
  return 0;
}

SKF_API ULONG SKF_GetContainerType(HCONTAINER, ULONG*) { return 0x0A000001; }

SKF_API ULONG SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  if (uint32_t code = Enter(s, "SKF_DeleteContainer", szContainerName ? szContainerName : "")) return code;
  Application* application = ApplicationOf(s, hApplication);
  if (!application || !szContainerName) return 0x0A000006;
  for (auto it = application->containers.begin(); it != application->containers.end(); ++it)
    if (it->name == szContainerName) {
      // Erasing invalidates the iterator, so the loop must end here. Later containers move down
      // one position, so handles opened on them earlier have to be opened again.
      application->containers.erase(it);
      return 0;
    }
  return 0x0A000005;
}

}  // extern "C"
