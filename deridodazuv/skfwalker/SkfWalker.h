// Walks the tokens of a loaded SKF library for both SKF back-ends: device, application and container
// lists, certificate reads, collections, the search by serial number and the empty-container tests.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "certificate/object/Certificate.h"
#include "deridodazuv/skfwalker/SkfEntryPoints.h"

namespace deridodazuv {

// SAR codes the walker reads.
constexpr ULONG kSarObjErr = 0x0A00000D;
constexpr ULONG kSarCertNotFound = 0x0A00001C;
// A certificate reported larger than this counts as none.
constexpr ULONG kMaxCertificateSize = 64 * 1024;

class SkfWalker {
 public:
  // Devices asked for: every supported device first and present ones when none, or present ones only.
  enum class DeviceQuery { kAllThenPresent, kPresentOnly };
  using DebugLine = std::function<void(const std::string&)>;

  struct SizeQuery {
    ULONG code = 0;
    ULONG size = 0;
  };

  // The lists of a found certificate, still open, with its indexes.
  struct Found {
    std::vector<DEVHANDLE> devices;
    std::vector<HAPPLICATION> applications;
    std::vector<HCONTAINER> containers;
    size_t device = 0, application = 0, container = 0;
    std::unique_ptr<CCertificate> certificate;
  };

  // One container as the container operations see it.
  struct ContainerVisit {
    DEVHANDLE device;
    const DEVINFO* info;
    HAPPLICATION application;
    const std::string* name;
    HCONTAINER container;  // null when it did not open
  };

  SkfWalker(const SkfEntryPoints& api, const bool& loaded, DeviceQuery query) : api_(api), loaded_(loaded), query_(query) {}

  // The control writes its list lines; the library writes none.
  void SetDebugLine(DebugLine line) { debugLine_ = std::move(line); }

  bool GetDevHandleList(std::vector<DEVHANDLE>& devices);
  void CloseDevHandleList(std::vector<DEVHANDLE>& devices);
  bool GetApplicationList(DEVHANDLE device, std::vector<HAPPLICATION>& applications);
  void CloseApplicationList(std::vector<HAPPLICATION>& applications);
  bool GetContainerList(HAPPLICATION application, std::vector<HCONTAINER>& containers,
                        std::vector<std::string>* names);
  void CloseContainerList(std::vector<HCONTAINER>& containers);
  // Both enumeration calls; false when they fail or list nothing.
  bool ContainerNames(HAPPLICATION application, std::vector<std::string>& names);

  SizeQuery QueryCertificate(HCONTAINER container, BOOL sign);
  bool ReadCertificate(HCONTAINER container, BOOL sign, std::vector<BYTE>& blob);
  static bool IsNoCertificate(ULONG code) { return code == kSarObjErr || code == kSarCertNotFound; }
  // Both size queries answer "no certificate"; signQuery receives the first one.
  bool StrictEmpty(HCONTAINER container, SizeQuery* signQuery = nullptr);
  // Both size queries report no certificate for sure: 0 with size 0, or a "no certificate" code.
  bool SizeEmpty(HCONTAINER container);

  DEVINFO DevInfo(DEVHANDLE device);
  // A DEVINFO text field up to its zero, at most its width.
  static std::string FieldText(const CHAR* field, size_t width);

  // The steps of a container walk; a step that returns false ends the walk.
  struct ContainerWalk {
    std::function<bool(const ContainerVisit&)> container;
    // After each application whose containers were listed, while it is still open.
    std::function<bool(const ContainerVisit&)> applicationDone;
    std::function<bool(DEVHANDLE, const DEVINFO&)> deviceDone;
  };
  // Every container of every application of every device: names listed, opened one at a time.
  void ForEachContainer(const ContainerWalk& walk);

  int CollectCertData(std::vector<std::vector<BYTE>>& blobs);
  int CollectCertificates(std::vector<std::unique_ptr<CCertificate>>& certificates);
  std::string AllCertBase64(const std::string& separator);
  std::u16string AllCertGivenInfo(const std::u16string& separator);
  bool ExistCertSerialNumber(const std::u16string& serial);
  // The first certificate whose hex serial equals serial exactly; the caller closes with CloseFound.
  bool FindBySerial(const std::u16string& serial, Found& found);
  void CloseFound(Found& found);

  // Devices that connect (then disconnected), 0 when the device list fails.
  int DevCount();
  // The codes of a search by serial: not found, found outside its lists, and the found path's failure.
  struct SearchCodes {
    int notFound, outside, failed;
  };
  // 0 when the serial is found inside its lists, else the search's code.
  int FindSerial(const std::u16string& serial, const SearchCodes& codes);
  // Changes the user PIN of the application holding the certificate; the retry count is stored
  // whatever the code.
  int ChangeUserPin(const std::u16string& serial, const std::u16string& oldPin, const std::u16string& newPin,
                    int* retries, const SearchCodes& codes);

  // A PIN call that checks its binding first; missing entry points answer kSarMissing.
  static constexpr ULONG kSarMissing = 0xFFFFFFFF;
  ULONG VerifyPin(HAPPLICATION application, ULONG type, const std::u16string& pin, ULONG* retries);
  ULONG VerifyPin(HAPPLICATION application, ULONG type, const std::string& ansiPin, ULONG* retries);
  ULONG DeleteContainer(HAPPLICATION application, const std::string& name);

  static std::string ToAnsi(const std::u16string& text);
  static std::string ToAnsi(const WCHAR* text);

 private:
  bool EnumDevices(BOOL present, LPSTR buffer, ULONG* size, const char* stage);
  void Debug(const std::string& line) const {
    if (debugLine_) debugLine_(line);
  }

  const SkfEntryPoints& api_;
  const bool& loaded_;
  DeviceQuery query_;
  DebugLine debugLine_;
};

// The zero-terminated names of a list that ends with an empty name, read within size bytes only.
std::vector<std::string> SplitNameList(const char* list, size_t size);

}  // namespace deridodazuv
