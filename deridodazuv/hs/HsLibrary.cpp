/*
 * Ties a loaded HS module to its entry table and its event id. Loading binds the entries, joining
 * events yields the id to register, and freeing undoes both.
 */
#include "deridodazuv/hs/HsLibrary.h"

#include "deridodazuv/base/KeyTypeLibrary.h"
#include "deridodazuv/debuglog/DebugLog.h"
#include "deridodazuv/errors/ErrorCode.h"

namespace deridodazuv {

namespace {

// The key type whose library is loaded by its name exactly as configured.
const char kExactKeyType[] = "voridov1";

}  // namespace

int HsLibrary::Load(bool driverFolderFirst, const std::string& keyTypeName, const std::string& libraryName,
                    const std::u16string& driverFolder, std::string* modulePath) {
  const KeyTypeLibraryRule rule{"HTOperation", kExactKeyType, driverFolderFirst};
  int result = 0;
  handle = LoadKeyTypeLibrary(rule, keyTypeName, libraryName, driverFolder, &result);
  if (!handle) return result;
  // Filled before the entry check, so the caller gets the path even when HSConnectDev is missing.
  if (modulePath) *modulePath = LoadedModulePath(handle);
  api.Bind(handle);
  if (!api.HSConnectDev) return ERR_UNKNOWN;
  WriteDebugLog("HTOperation::Initilize-----------------Load Success -------------------");
  return 0;
}

void* HsLibrary::JoinEvents(HsEventTable::Handler handler) {
  // A second call keeps the first handler and returns the same id.
  if (!eventId) eventId = HsEventTable::Add(std::move(handler));
  return eventId;
}

bool HsLibrary::Free() {
  // Leaving the table first waits for a running handler, so none is still at work when the module
  // goes.
  if (eventId) HsEventTable::Remove(eventId);
  eventId = nullptr;
  if (!handle) return false;
  api.Clear();
  FreeLibrary(handle);
  handle = nullptr;
  return true;
}

}  // namespace deridodazuv
