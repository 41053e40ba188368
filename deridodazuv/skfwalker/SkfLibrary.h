// The token library of an SKF back-end: its module and the 28 bindings.
#pragma once

#include <functional>
#include <string>

#include "deridodazuv/skfwalker/SkfEntryPoints.h"
#include "deridodazuv/skfwalker/SkfListener.h"

namespace deridodazuv {

struct SkfLibrary {
  using DebugLine = std::function<void(const std::string&)>;

  HMODULE handle = nullptr;
  SkfEntryPoints api;

  // Loads name exactly as given, with no folder added, and reads its path: 0, or 2005 (kept loaded
  // when only the path is missing).
  int LoadExact(const std::string& name, const DebugLine& debug);
  // Binds the names of the loaded module: 0, or 2005 without SKF_ConnectDev.
  int Bind(const DebugLine& debug);
  // Frees the module unless a listener thread is still inside it; true when freed.
  bool Free(const SkfListener& listener);
};

}  // namespace deridodazuv
