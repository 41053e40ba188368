// A type library as the loader keeps it: an owned copy of a module's table.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "com_internal.h"
#include "platform/com_typelib.h"

namespace platform {
namespace com {

struct ParamData {
  std::u16string name;
  VARTYPE type;
  USHORT flags;
  bool IsRetval() const { return (flags & PARAMFLAG_FRETVAL) != 0; }
};

struct MethodData {
  DISPID id;
  std::u16string name;
  std::vector<ParamData> params;
  bool hasHelp;
  std::u16string help;
  UINT InCount() const;
  const ParamData* Retval() const;
};

struct InterfaceData {
  IID iid;
  std::u16string name;
  std::u16string help;
  WORD flags;
  std::vector<MethodData> methods;
};

struct ClassData {
  CLSID clsid;
  std::u16string name;
  std::u16string help;
  WORD flags;
  IID defaultInterface;
};

struct LibraryData {
  GUID libid;
  WORD major;
  WORD minor;
  LCID lcid;
  std::u16string name;
  std::u16string help;
  std::vector<InterfaceData> interfaces;
  std::vector<ClassData> classes;
};

// Copies a module's table; empty for a table that breaks its own rules (null names or lists, an
// [out, retval] parameter that is not the last, an unsupported type).
std::shared_ptr<const LibraryData> CopyLibrary(const ComTypeLibrary& table);

// The table handed over by a loaded module, copied; empty when it handed over none.
std::shared_ptr<const LibraryData> HandedLibraryOf(HMODULE module);

}  // namespace com
}  // namespace platform
