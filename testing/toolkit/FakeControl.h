// What tests steer and read of the fake toolkit, for the whole module: failures to inject, delays,
// the call log and the token folder of new objects.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace faketoolkit {

struct Injection {
  int count = 0;
  int32_t value = 0;  // the code, or the HRESULT
  bool hresult = false;
};

// A call as the control saw it: what to answer instead of the real work.
struct Outcome {
  bool injected = false;
  bool hresult = false;
  int32_t value = 0;
};

class FakeControl {
 public:
  static FakeControl& Instance();

  void Reset();
  // The next count calls of op answer code (text-returning calls an empty text, GetErrorCode the code);
  // GetErrorMessage gives message (UTF-8) for it.
  void FailNext(const std::string& op, int count, int32_t code, const std::string& message);
  void FailHresult(const std::string& op, int count, int32_t hr);
  void Delay(const std::string& op, int ms);
  void SetTokenFolder(const std::string& folder);
  std::string TokenFolder();
  void SetLibraries(const std::vector<std::string>& libraries);
  std::string Libraries();
  // An injected message for code, or none.
  bool InjectedMessage(int32_t code, std::string& message);

  // Logs "op<TAB>arg<TAB>arg..." as one line, waits the op's delay and consumes an injection.
  Outcome Enter(const std::string& op, const std::vector<std::string>& args);
  void Leave();
  std::string CallLog();
  int MaxInFlight() const { return maxInFlight_; }

 private:
  FakeControl();

  std::mutex lock_;
  std::map<std::string, Injection> injections_;
  std::map<int32_t, std::string> messages_;
  std::map<std::string, int> delays_;
  std::string log_;
  std::string tokenFolder_;
  std::string libraries_;
  std::atomic<int> inFlight_{0};
  std::atomic<int> maxInFlight_{0};
};

}  // namespace faketoolkit
