// The HS library of a back-end: its module, the 99 bindings and its entry in the event table.
#pragma once

#include <string>

#include "deridodazuv/hs/HsEntryPoints.h"
#include "deridodazuv/hs/HsEventTable.h"

namespace deridodazuv {

struct HsLibrary {
  HMODULE handle = nullptr;
  HsEntryPoints api;
  void* eventId = nullptr;  // the back-end's id in the event table, null when none

  // Loads the key type's library ("voridov1": the name exactly as given; otherwise the driver
  // folder first when asked, then the name by the system's search order) and binds it: 0, 2005
  // (kept loaded when HSConnectDev is missing) or 2012. modulePath receives the module's file name.
  int Load(bool driverFolderFirst, const std::string& keyTypeName, const std::string& libraryName,
           const std::u16string& driverFolder, std::string* modulePath);
  // Enters the event table; the id to register with the library.
  void* JoinEvents(HsEventTable::Handler handler);
  // Leaves the event table and frees the module; true when one was loaded.
  bool Free();
};

}  // namespace deridodazuv
