#include "token/export_scenario.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/fuzz_check.h"
#include "skf/exports/token_api.h"
#include "skf/frame/skf_types.h"

extern "C" {
ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize);
ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev);
ULONG SKF_DisConnectDev(DEVHANDLE hDev);
ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo);
}

namespace fuzz {
namespace {

constexpr ULONG kMaxArea = 1 << 16;
constexpr ULONG kUserPin = 1;

// A size query, then a read into an area of exactly the size answered; the bytes read.
template <typename Read>
std::vector<BYTE> QueryThenRead(Read read) {
  ULONG size = 0;
  if (read(nullptr, &size) != SAR_OK || size == 0 || size > kMaxArea) return {};
  std::unique_ptr<BYTE[]> area(new BYTE[size]);
  ULONG length = size;
  if (read(area.get(), &length) != SAR_OK) return {};
  FUZZ_CHECK(length <= size);
  return std::vector<BYTE>(area.get(), area.get() + length);
}

// Zero-terminated names of a name list, at most four.
std::vector<std::string> Names(const std::vector<BYTE>& list) {
  std::vector<std::string> names;
  size_t i = 0;
  while (i < list.size() && list[i] && names.size() < 4) {
    std::string name;
    while (i < list.size() && list[i]) name.push_back(static_cast<char>(list[i++]));
    names.push_back(name);
    ++i;
  }
  return names;
}

void UseContainer(HAPPLICATION app, std::string name) {
  HCONTAINER cont = nullptr;
  if (SKF_OpenContainer(app, &name[0], &cont) != SAR_OK) return;
  ULONG type = 0;
  SKF_GetContainerType(cont, &type);
  for (BOOL sign : {TRUE, FALSE}) {
    QueryThenRead([&](BYTE* out, ULONG* len) { return SKF_ExportCertificate(cont, sign, out, len); });
    QueryThenRead([&](BYTE* out, ULONG* len) { return SKF_ExportPublicKey(cont, sign, out, len); });
  }
  SKF_CloseContainer(cont);
}

void UseApplication(HAPPLICATION app) {
  ULONG maxRetries = 0, remaining = 0;
  BOOL defaultPin = FALSE;
  SKF_GetPINInfo(app, kUserPin, &maxRetries, &remaining, &defaultPin);
  char pin[] = "123456";
  ULONG retries = 0;
  SKF_VerifyPIN(app, kUserPin, pin, &retries);

  std::vector<BYTE> files = QueryThenRead(
      [&](BYTE* out, ULONG* len) { return SKF_EnumFiles(app, reinterpret_cast<LPSTR>(out), len); });
  for (std::string file : Names(files)) {
    FILEATTRIBUTE attr;
    std::memset(&attr, 0, sizeof attr);
    SKF_GetFileInfo(app, &file[0], &attr);
    std::unique_ptr<BYTE[]> content(new BYTE[64]);
    ULONG length = 64;
    if (SKF_ReadFile(app, &file[0], 0, 64, content.get(), &length) == SAR_OK) FUZZ_CHECK(length <= 64);
  }

  std::vector<BYTE> conts = QueryThenRead(
      [&](BYTE* out, ULONG* len) { return SKF_EnumContainer(app, reinterpret_cast<LPSTR>(out), len); });
  for (const std::string& name : Names(conts)) UseContainer(app, name);
}

}  // namespace

void RunExportScenario(const char* reader) {
  std::vector<BYTE> devices =
      QueryThenRead([](BYTE* out, ULONG* len) { return SKF_EnumDev(TRUE, reinterpret_cast<LPSTR>(out), len); });
  (void)devices;
  std::string name(reader);
  DEVHANDLE dev = nullptr;
  if (SKF_ConnectDev(&name[0], &dev) != SAR_OK || dev == nullptr) return;
  DEVINFO info;
  std::memset(&info, 0, sizeof info);
  SKF_GetDevInfo(dev, &info);

  std::vector<BYTE> apps = QueryThenRead(
      [&](BYTE* out, ULONG* len) { return SKF_EnumApplication(dev, reinterpret_cast<LPSTR>(out), len); });
  for (std::string app : Names(apps)) {
    HAPPLICATION handle = nullptr;
    if (SKF_OpenApplication(dev, &app[0], &handle) != SAR_OK) continue;
    UseApplication(handle);
    SKF_CloseApplication(handle);
  }
  SKF_DisConnectDev(dev);
}

}  // namespace fuzz
