/*
 * Loads a token library, binds its entry points and unloads it. LoadExact has to set handle before
 * Bind looks names up in it.
 */
#include "deridodazuv/skfwalker/SkfLibrary.h"

#include "deridodazuv/skfwalker/SkfWalker.h"

namespace deridodazuv {

int SkfLibrary::LoadExact(const std::string& name, const DebugLine& debug) {
  handle = LoadLibraryA(name.c_str());
  if (!handle) return 2005;
  WCHAR path[1024] = {0};
  if (GetModuleFileNameW(handle, path, 1024) == 0) return 2005;
  debug("SM2Operation::Initilize-----------------Load Path : " + SkfWalker::ToAnsi(path) + "-------------------");
  return 0;
}

int SkfLibrary::Bind(const DebugLine& debug) {
  api.Bind(handle);
  if (!api.ConnectDev) return 2005;
  debug("SM2Operation::Initilize-----------------Load Success -------------------");
  return 0;
}

bool SkfLibrary::Free(const SkfListener& listener) {
  // An abandoned listener thread may still execute the library's code, so the module then stays
  // loaded and its bindings stay usable.
  if (!handle || listener.ThreadInside()) return false;
  api.Clear();
  FreeLibrary(handle);
  handle = nullptr;
  return true;
}

}  // namespace deridodazuv
