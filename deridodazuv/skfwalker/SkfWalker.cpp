/*
 * Walks an SKF library from devices to applications to containers to certificates, and builds its
 * searches and PIN calls on that walk. Each list that opens handles has a matching close, which
 * runs from the innermost level outwards. The text queries collect copies of the certificates
 * first and work with no handle open, whereas FindBySerial leaves the path to its match open until
 * CloseFound. Calls go through api_, where an entry point the library lacks is null and has to be
 * tested for before use.
 */
#include "deridodazuv/skfwalker/SkfWalker.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/codepage.h"

namespace deridodazuv {

namespace {

// GCC does not accept the attribute in this place on a definition, so it sits on a declaration of
// its own; it has the compiler check arguments against the format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // A longer line is cut to 511 characters.
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

// Building a string from a null pointer is undefined, so null becomes an empty text here.
std::u16string Text(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

// Both enumeration calls of a name list; false when either fails or the list is empty.
template <typename Handle>
bool EnumNames(ULONG (*enumerate)(Handle, LPSTR, ULONG*), Handle owner, std::vector<std::string>& names) {
  names.clear();
  if (!enumerate) return false;
  ULONG size = 0;
  // The null buffer asks for the size alone.
  if (enumerate(owner, nullptr, &size) != 0 || size == 0) return false;
  std::vector<char> buffer(size, 0);
  ULONG filled = size;
  if (enumerate(owner, buffer.data(), &filled) != 0) return false;
  // The library may report more than the buffer holds, so the smaller figure bounds the split. A
  // list that is just a zero byte gives true with no names.
  names = SplitNameList(buffer.data(), std::min<size_t>(filled, size));
  return true;
}

}  // namespace

// Splits names that each end in a zero, up to an empty name or the end of the list. For the six
// bytes A, 0, B, C, 0, 0 it takes "A" at 0 and "BC" at 2, then finds length 0 at 5 and stops.
std::vector<std::string> SplitNameList(const char* list, size_t size) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at < size) {
    const void* end = memchr(list + at, 0, size - at);
    if (!end) break;  // a name without its zero inside the list is not taken
    size_t length = static_cast<const char*>(end) - (list + at);
    if (length == 0) break;
    names.emplace_back(list + at, length);
    at += length + 1;
  }
  return names;
}

std::string SkfWalker::ToAnsi(const std::u16string& text) { return platform::WideToMultiByte(CP_ACP, text); }

std::string SkfWalker::ToAnsi(const WCHAR* text) { return ToAnsi(Text(text)); }

// Does not test EnumDev itself; GetDevHandleList does so before its first call. stage only tells
// the debug lines apart.
bool SkfWalker::EnumDevices(BOOL present, LPSTR buffer, ULONG* size, const char* stage) {
  ULONG code = api_.EnumDev(present, buffer, size);
  if (code == 0) return true;
  Debug(Format("SM2Operation::GetDevHandleList %s skfEnumDev failed, error : %d", stage, static_cast<int>(code)));
  return false;
}

// True means that the enumeration worked; devices can still be empty when no device would connect.
// The caller closes the handles with CloseDevHandleList.
bool SkfWalker::GetDevHandleList(std::vector<DEVHANDLE>& devices) {
  devices.clear();
  if (!loaded_ || !api_.EnumDev || !api_.ConnectDev) {
    Debug("SM2Operation::GetDevHandleList dll is not load");
    return false;
  }
  bool presentOnly = query_ == DeviceQuery::kPresentOnly;
  Debug("SM2Operation::GetDevHandleList first skfEnumDev start");
  ULONG size = 0;
  if (!EnumDevices(presentOnly ? TRUE : FALSE, nullptr, &size, "first")) return false;
  // When the query for all devices reports size 0, the present ones are asked for before giving
  // up.
  if (size == 0 && !presentOnly && !EnumDevices(TRUE, nullptr, &size, "first")) return false;
  if (size == 0) {
    Debug("SM2Operation::GetDevHandleList first skfEnumDev failed, devNameLen is empty");
    return false;
  }
  std::vector<char> buffer(size, 0);
  ULONG filled = size;
  Debug("SM2Operation::GetDevHandleList second skfEnumDev start");
  if (!EnumDevices(presentOnly ? TRUE : FALSE, buffer.data(), &filled, "second")) return false;
  // The list of all devices can have a size and yet no names. The present devices are then read
  // into the same buffer, with filled set back to the full size because the call before has
  // overwritten it.
  if (!presentOnly && buffer[0] == 0) {
    filled = size;
    if (!EnumDevices(TRUE, buffer.data(), &filled, "second")) return false;
  }
  for (std::string& name : SplitNameList(buffer.data(), std::min<size_t>(filled, size))) {
    Debug("SM2Operation::GetDevHandleList skfConnectDev start");
    DEVHANDLE device = nullptr;
    // The library takes a writable string, so it gets the name's own buffer. A device that fails
    // to connect is logged and left out.
    ULONG code = api_.ConnectDev(&name[0], &device);
    if (code == 0) devices.push_back(device);
    else Debug(Format("SM2Operation::GetDevHandleList skfConnectDev failed, error : %d", static_cast<int>(code)));
  }
  Debug("SM2Operation::GetDevHandleList get dev handle list return true");
  Debug(Format("GetDevHandleList list : %d", static_cast<int>(devices.size())));
  return true;
}

// The list is emptied even when the library has no disconnect call, so the handles cannot be used
// again.
void SkfWalker::CloseDevHandleList(std::vector<DEVHANDLE>& devices) {
  if (api_.DisConnectDev)
    for (DEVHANDLE device : devices) api_.DisConnectDev(device);
  devices.clear();
  Debug("SM2Operation::GetDevHandleList close dev handle list return true");
}

// False when the names cannot be listed, true even if no application opened. The vector is cleared
// first, so handles from an earlier list must be closed before the call.
bool SkfWalker::GetApplicationList(DEVHANDLE device, std::vector<HAPPLICATION>& applications) {
  applications.clear();
  std::vector<std::string> names;
  if (!api_.OpenApplication || !EnumNames(api_.EnumApplication, device, names)) return false;
  for (std::string& name : names) {
    HAPPLICATION application = nullptr;
    if (api_.OpenApplication(device, &name[0], &application) == 0) applications.push_back(application);
  }
  Debug(Format("GetApplication list : %d", static_cast<int>(applications.size())));
  return true;
}

void SkfWalker::CloseApplicationList(std::vector<HAPPLICATION>& applications) {
  if (api_.CloseApplication)
    for (HAPPLICATION application : applications) api_.CloseApplication(application);
  applications.clear();
}

bool SkfWalker::ContainerNames(HAPPLICATION application, std::vector<std::string>& names) {
  // EnumNames can succeed without a name, so the list is tested once more.
  return EnumNames(api_.EnumContainer, application, names) && !names.empty();
}

// containers and names stay in step: a container that does not open is left out of both, so the
// same index fits both lists.
bool SkfWalker::GetContainerList(HAPPLICATION application, std::vector<HCONTAINER>& containers,
                                 std::vector<std::string>* names) {
  containers.clear();
  if (names) names->clear();
  std::vector<std::string> listed;
  if (!api_.OpenContainer || !EnumNames(api_.EnumContainer, application, listed)) return false;
  for (std::string& name : listed) {
    HCONTAINER container = nullptr;
    if (api_.OpenContainer(application, &name[0], &container) != 0) continue;
    containers.push_back(container);
    if (names) names->push_back(name);
  }
  Debug(Format("GetContainer list: %d,nameList:%d", static_cast<int>(containers.size()),
               names ? static_cast<int>(names->size()) : 0));
  return true;
}

void SkfWalker::CloseContainerList(std::vector<HCONTAINER>& containers) {
  if (api_.CloseContainer)
    for (HCONTAINER container : containers) api_.CloseContainer(container);
  containers.clear();
}

// Asks for the certificate's size with a null buffer and returns the library's code beside it, so
// callers can tell an empty container from a failed call. sign picks the signing certificate with
// TRUE and the encryption one with FALSE.
SkfWalker::SizeQuery SkfWalker::QueryCertificate(HCONTAINER container, BOOL sign) {
  SizeQuery query;
  if (!api_.ExportCertificate) {
    query.code = kSarMissing;
    return query;
  }
  query.code = api_.ExportCertificate(container, sign, nullptr, &query.size);
  return query;
}

bool SkfWalker::ReadCertificate(HCONTAINER container, BOOL sign, std::vector<BYTE>& blob) {
  blob.clear();
  SizeQuery query = QueryCertificate(container, sign);
  // The size comes from the library, so it is bounded before memory is taken for it.
  if (query.code != 0 || query.size == 0 || query.size > kMaxCertificateSize) return false;
  blob.assign(query.size, 0);
  ULONG length = query.size;
  // length goes in as the room and comes back as the bytes written; more than the room is treated
  // as a failure.
  if (api_.ExportCertificate(container, sign, blob.data(), &length) != 0 || length == 0 || length > query.size) {
    blob.clear();
    return false;
  }
  blob.resize(length);
  return true;
}

// Empty only if both queries return a code that means no certificate; success with size 0 does not
// count here. signQuery is filled whatever the answer, and the encryption query is skipped once
// the signing one has decided.
bool SkfWalker::StrictEmpty(HCONTAINER container, SizeQuery* signQuery) {
  SizeQuery sign = QueryCertificate(container, TRUE);
  if (signQuery) *signQuery = sign;
  if (!IsNoCertificate(sign.code)) return false;
  return IsNoCertificate(QueryCertificate(container, FALSE).code);
}

// Also takes success with size 0 as no certificate. With code 0 and size 0 for signing and a
// no-certificate code for encryption, this is true while StrictEmpty is false. Other errors mean
// "not empty" in both.
bool SkfWalker::SizeEmpty(HCONTAINER container) {
  auto none = [](const SizeQuery& query) { return (query.code == 0 && query.size == 0) || IsNoCertificate(query.code); };
  return none(QueryCertificate(container, TRUE)) && none(QueryCertificate(container, FALSE));
}

DEVINFO SkfWalker::DevInfo(DEVHANDLE device) {
  DEVINFO info;
  // The result of the call is not looked at, so zeroing first gives defined fields when the entry
  // point is missing or writes nothing.
  memset(&info, 0, sizeof info);
  if (api_.GetDevInfo) api_.GetDevInfo(device, &info);
  return info;
}

// A field that fills its width has no terminating zero, so the search stops at width: 32
// characters in a field of 32 give all 32.
std::string SkfWalker::FieldText(const CHAR* field, size_t width) {
  const void* end = memchr(field, 0, width);
  return std::string(field, end ? static_cast<const CHAR*>(end) - field : width);
}

// Visits containers by name, then tells the walk when an application and a device are done. A
// callback that returns false ends the loops, but the handles opened so far are still closed on
// the way out.
void SkfWalker::ForEachContainer(const ContainerWalk& walk) {
  std::vector<DEVHANDLE> devices;
  GetDevHandleList(devices);
  bool going = true;
  for (size_t d = 0; going && d < devices.size(); ++d) {
    DEVINFO info = DevInfo(devices[d]);
    std::vector<HAPPLICATION> applications;
    GetApplicationList(devices[d], applications);
    for (size_t a = 0; going && a < applications.size(); ++a) {
      std::vector<std::string> names;
      // An application without containers gets no applicationDone call either.
      if (!ContainerNames(applications[a], names)) continue;
      for (size_t c = 0; going && c < names.size(); ++c) {
        HCONTAINER container = nullptr;
        // The library gets a writable copy, so the name the visitor sees stays as it was listed.
        std::string name = names[c];
        // A container that does not open is still visited, with its name and a null handle.
        if (!api_.OpenContainer || api_.OpenContainer(applications[a], &name[0], &container) != 0) container = nullptr;
        if (walk.container) going = walk.container(ContainerVisit{devices[d], &info, applications[a], &names[c], container});
        // The handle lives just for the visit, so a callback must not keep it.
        if (container && api_.CloseContainer) api_.CloseContainer(container);
      }
      if (going && walk.applicationDone)
        going = walk.applicationDone(ContainerVisit{devices[d], &info, applications[a], nullptr, nullptr});
    }
    // Closed before deviceDone, which therefore runs with none of the walk's applications open on
    // the device.
    CloseApplicationList(applications);
    if (going && walk.deviceDone) going = walk.deviceDone(devices[d], info);
  }
  CloseDevHandleList(devices);
}

// Returns the number of blobs. An exception empties them, so 0 stands for no certificates, no
// library and a broken-off walk alike.
int SkfWalker::CollectCertData(std::vector<std::vector<BYTE>>& blobs) {
  blobs.clear();
  if (!loaded_) return 0;
  try {
    std::vector<DEVHANDLE> devices;
    GetDevHandleList(devices);
    for (DEVHANDLE device : devices) {
      std::vector<HAPPLICATION> applications;
      GetApplicationList(device, applications);
      for (HAPPLICATION application : applications) {
        std::vector<HCONTAINER> containers;
        GetContainerList(application, containers, nullptr);
        for (HCONTAINER container : containers) {
          // The signing certificate comes before the encryption certificate of the same container,
          // and the order of the results in the text queries follows from this.
          for (BOOL sign : {TRUE, FALSE}) {
            std::vector<BYTE> blob;
            if (ReadCertificate(container, sign, blob)) blobs.push_back(std::move(blob));
          }
        }
        CloseContainerList(containers);
      }
      CloseApplicationList(applications);
    }
    CloseDevHandleList(devices);
  } catch (...) {
    blobs.clear();
  }
  return static_cast<int>(blobs.size());
}

// A blob that did not decode keeps its place in the list, so callers test IsLoaded before they use
// an entry.
int SkfWalker::CollectCertificates(std::vector<std::unique_ptr<CCertificate>>& certificates) {
  certificates.clear();
  std::vector<std::vector<BYTE>> blobs;
  CollectCertData(blobs);
  try {
    for (const std::vector<BYTE>& blob : blobs)
      certificates.emplace_back(new CCertificate(blob.data(), static_cast<DWORD>(blob.size()), nullptr));
  } catch (...) {
    certificates.clear();
  }
  return static_cast<int>(certificates.size());
}

std::string SkfWalker::AllCertBase64(const std::string& separator) {
  std::vector<std::unique_ptr<CCertificate>> certificates;
  CollectCertificates(certificates);
  std::string text;
  for (size_t i = 0; i < certificates.size(); ++i) {
    if (certificates[i]->IsLoaded()) text += ToAnsi(certificates[i]->GetBase64());
    // The separator depends on position alone: of three certificates with the middle one not
    // loaded, the text is the first, two separators and the third.
    if (i + 1 < certificates.size()) text += separator;
  }
  return text;
}

std::u16string SkfWalker::AllCertGivenInfo(const std::u16string& separator) {
  std::vector<std::unique_ptr<CCertificate>> certificates;
  CollectCertificates(certificates);
  std::u16string text;
  for (size_t i = 0; i < certificates.size(); ++i) {
    CCertificate& certificate = *certificates[i];
    // A skipped certificate adds neither fields nor a separator, unlike in AllCertBase64.
    if (!certificate.IsLoaded() || !certificate.IsSignatureCert()) continue;
    const std::u16string amp = u"&";
    text += Text(certificate.GetSerialNumberHex(0)) + amp + Text(certificate.GetSubject(1)) + amp +
            Text(certificate.GetNotBeforeText()) + amp + Text(certificate.GetNotAfterText()) + amp +
            Text(certificate.GetIssuer(1)) + amp + Text(certificate.GetBase64()) + amp +
            Text(certificate.GetPublicKeyAlgorithm());
    if (i + 1 < certificates.size()) text += separator;
  }
  return text;
}

bool SkfWalker::ExistCertSerialNumber(const std::u16string& serial) {
  std::vector<std::unique_ptr<CCertificate>> certificates;
  CollectCertificates(certificates);
  for (auto& certificate : certificates)
    if (certificate->IsLoaded() && Text(certificate->GetSerialNumberHex(0)) == serial) return true;
  return false;
}

// On true, found keeps the open handles, the decoded certificate and the indices of the match, for
// example device 1, application 0, container 2; the caller must pass it to CloseFound. On false
// everything is closed already.
bool SkfWalker::FindBySerial(const std::u16string& serial, Found& found) {
  found = Found();
  try {
    GetDevHandleList(found.devices);
    // The loops count in found itself, so the position survives the return.
    for (found.device = 0; found.device < found.devices.size(); ++found.device) {
      GetApplicationList(found.devices[found.device], found.applications);
      for (found.application = 0; found.application < found.applications.size(); ++found.application) {
        GetContainerList(found.applications[found.application], found.containers, nullptr);
        for (found.container = 0; found.container < found.containers.size(); ++found.container) {
          for (BOOL sign : {TRUE, FALSE}) {
            std::vector<BYTE> blob;
            if (!ReadCertificate(found.containers[found.container], sign, blob)) continue;
            std::unique_ptr<CCertificate> certificate(
                new CCertificate(blob.data(), static_cast<DWORD>(blob.size()), nullptr));
            if (certificate->IsLoaded() && Text(certificate->GetSerialNumberHex(0)) == serial) {
              found.certificate = std::move(certificate);
              return true;
            }
          }
        }
        // Closed before the next application refills the list, since GetContainerList clears the
        // vector and the handles would be lost.
        CloseContainerList(found.containers);
      }
      CloseApplicationList(found.applications);
    }
  } catch (...) {
    Debug("FindByCertFun catch");
  }
  // Reached after an exception as well, and then closes the lists that were still open.
  CloseFound(found);
  return false;
}

// Closes containers, then applications, then devices, as each handle was opened through the next
// one out. The lists end up empty, so a second call finds nothing to close.
void SkfWalker::CloseFound(Found& found) {
  found.certificate.reset();
  CloseContainerList(found.containers);
  CloseApplicationList(found.applications);
  CloseDevHandleList(found.devices);
}

// Counts the devices that could be connected, not the names listed; a failed enumeration gives 0
// too.
int SkfWalker::DevCount() {
  std::vector<DEVHANDLE> devices;
  if (!GetDevHandleList(devices)) return 0;
  int count = static_cast<int>(devices.size());
  CloseDevHandleList(devices);
  return count;
}

int SkfWalker::FindSerial(const std::u16string& serial, const SearchCodes& codes) {
  Found found;
  // A failed search has closed its handles itself, so returning here leaves nothing open.
  if (!FindBySerial(serial, found)) return codes.notFound;
  int code = (found.device >= found.devices.size() || found.application >= found.applications.size()) ? codes.outside : 0;
  CloseFound(found);
  return code;
}

int SkfWalker::ChangeUserPin(const std::u16string& serial, const std::u16string& oldPin, const std::u16string& newPin,
                             int* retries, const SearchCodes& codes) {
  Found found;
  if (!FindBySerial(serial, found)) return codes.notFound;
  // Stays the answer when the library has no ChangePIN.
  int code = codes.failed;
  if (found.device >= found.devices.size() || found.application >= found.applications.size()) {
    code = codes.outside;
  } else if (api_.ChangePIN) {
    // The PINs go to the library as writable ANSI strings, so they are converted into local
    // copies.
    std::string oldAnsi = ToAnsi(oldPin), newAnsi = ToAnsi(newPin);
    ULONG count = 0;
    ULONG sar = api_.ChangePIN(found.applications[found.application], 1, &oldAnsi[0], &newAnsi[0], &count);
    // Written whether the change worked or not, so a wrong old PIN can be reported with the count
    // the library gave. Without a ChangePIN call *retries keeps its earlier value.
    if (retries) *retries = static_cast<int>(count);
    code = sar == 0 ? 0 : codes.failed;
  }
  CloseFound(found);
  return code;
}

// Returns the library's own code, or kSarMissing without touching retries when the entry point is
// absent.
ULONG SkfWalker::VerifyPin(HAPPLICATION application, ULONG type, const std::string& ansiPin, ULONG* retries) {
  if (!api_.VerifyPIN) return kSarMissing;
  std::string pin = ansiPin;
  return api_.VerifyPIN(application, type, &pin[0], retries);
}

// Converts to the ANSI code page first, as ChangeUserPin does, so both give the library the same
// bytes for a PIN.
ULONG SkfWalker::VerifyPin(HAPPLICATION application, ULONG type, const std::u16string& pin, ULONG* retries) {
  return VerifyPin(application, type, ToAnsi(pin), retries);
}

ULONG SkfWalker::DeleteContainer(HAPPLICATION application, const std::string& name) {
  if (!api_.DeleteContainer) return kSarMissing;
  // The library's parameter is not const, so it works on a copy and the caller's name cannot
  // change.
  std::string copy = name;
  return api_.DeleteContainer(application, &copy[0]);
}

}  // namespace deridodazuv
