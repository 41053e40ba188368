// The browser-support service: keeps the local helper program running in the console session.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "platform/kernel.h"
#include "service/ServiceBase.h"

class CTarnCertService : public CServiceBase {
 public:
  CTarnCertService();
  ~CTarnCertService() override;
  CTarnCertService(const CTarnCertService&) = delete;
  CTarnCertService& operator=(const CTarnCertService&) = delete;

  // Body of the watch thread.
  void WatchHelperLoop();
  // Starts the helper as the console user and waits until it exits.
  void LaunchHelperInUserSession();

  const std::u16string& HelperPath() const { return helperPath_; }
  // The probe's address: http://127.0.0.1:<port>, the port from the ProbePort setting (58000).
  std::string ProbeAddress() const { return probeAddress_; }

 protected:
  void OnStart(DWORD argc, LPWSTR* argv) override;
  void OnStop() override;

 private:
  // Waits ms milliseconds or until a stop is requested; false when a stop was requested.
  bool Pause(DWORD ms);
  // Starts the helper; null when the launch failed or a stop came first.
  HANDLE StartHelper();

  std::atomic<bool> stop_{false};
  HANDLE stoppedEvent_ = nullptr;
  HANDLE stopRequestEvent_ = nullptr;
  std::mutex helperLock_;
  HANDLE helperProcess_ = nullptr;
  std::u16string helperPath_;
  std::string probeAddress_;
  std::thread watchThread_;
};
