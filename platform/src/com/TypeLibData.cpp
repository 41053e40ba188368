/*
 * Keeps the list of type library tables that modules have handed over, and turns a table into a
 * checked LibraryData copy. ComHandTypeLibrary and ComWithdrawTypeLibrary edit the list,
 * HandedLibraryOf searches it by module, and all three hold g_handedMutex while they use it.
 * Validation happens during the copy: a missing name, a null array with a nonzero count or an
 * unsupported parameter rejects the whole library with a null pointer.
 */
#include "TypeLibData.h"

#include <mutex>

#include "platform/codepage.h"

namespace platform {
namespace com {
namespace {

struct Handed {
  const ComTypeLibrary* table;
  HMODULE module;
};

// Lives for the process: never destroyed at exit, where threads may still be loading type libraries.
std::mutex g_handedMutex;
std::vector<Handed>& g_handed = *new std::vector<Handed>;

// These are the types that WordOf and HandRetval in DispatchCall.cpp can carry; a new type must be
// added in all three places.
bool SupportedType(VARTYPE vt) { return vt == VT_BSTR || vt == VT_I4 || vt == VT_UI4 || vt == VT_BOOL; }

std::u16string Text(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

bool CopyMethod(const ComMethod& in, MethodData* out) {
  if (!in.name || (in.paramCount && !in.params)) return false;
  out->id = in.id;
  out->name = in.name;
  out->hasHelp = in.help != nullptr;
  out->help = Text(in.help);
  for (UINT i = 0; i < in.paramCount; ++i) {
    const ComParam& p = in.params[i];
    bool retval = (p.flags & PARAMFLAG_FRETVAL) != 0;
    // A retval may only come last, because InCount and Retval look at the end of the list and
    // CallMethod passes its address after the inputs.
    if (!p.name || !SupportedType(p.type) || (retval && i + 1 != in.paramCount)) return false;
    out->params.push_back(ParamData{p.name, p.type, p.flags});
  }
  return true;
}

bool CopyInterface(const ComInterfaceType& in, InterfaceData* out) {
  if (!in.name || (in.methodCount && !in.methods)) return false;
  *out = InterfaceData{in.iid, in.name, Text(in.help), in.flags, {}};
  out->methods.resize(in.methodCount);
  for (UINT i = 0; i < in.methodCount; ++i)
    if (!CopyMethod(in.methods[i], &out->methods[i])) return false;
  return true;
}

}  // namespace

// With three parameters of which the last is a retval, the result is 2.
UINT MethodData::InCount() const {
  return static_cast<UINT>(params.size()) - (Retval() ? 1 : 0);
}

const ParamData* MethodData::Retval() const {
  return !params.empty() && params.back().IsRetval() ? &params.back() : nullptr;
}

std::shared_ptr<const LibraryData> CopyLibrary(const ComTypeLibrary& table) {
  if (!table.name || (table.interfaceCount && !table.interfaces) || (table.classCount && !table.classes))
    return nullptr;
  auto data = std::make_shared<LibraryData>();
  data->libid = table.libid;
  data->major = table.major;
  data->minor = table.minor;
  data->lcid = table.lcid;
  data->name = table.name;
  data->help = Text(table.help);
  data->interfaces.resize(table.interfaceCount);
  for (UINT i = 0; i < table.interfaceCount; ++i)
    if (!CopyInterface(table.interfaces[i], &data->interfaces[i])) return nullptr;
  for (UINT i = 0; i < table.classCount; ++i) {
    const ComClassType& c = table.classes[i];
    if (!c.name) return nullptr;
    data->classes.push_back(ClassData{c.clsid, c.name, Text(c.help), c.flags, c.defaultInterface});
  }
  return data;
}

// The copy is made under the lock, so the table cannot be withdrawn while it is being read. The
// first entry for the module wins.
std::shared_ptr<const LibraryData> HandedLibraryOf(HMODULE module) {
  std::lock_guard<std::mutex> lock(g_handedMutex);
  for (const Handed& h : g_handed)
    if (h.module == module) return CopyLibrary(*h.table);
  return nullptr;
}

}  // namespace com

void ComHandTypeLibrary(const ComTypeLibrary* library, const void* anchor) {
  if (!library) return;
  HMODULE module = nullptr;
  // The module is found from an address inside it. Its reference count stays unchanged, so the
  // entry does not keep it loaded, and the table must be withdrawn before it goes away.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     static_cast<LPCWSTR>(anchor), &module);
  std::lock_guard<std::mutex> lock(com::g_handedMutex);
  try {
    com::g_handed.push_back(com::Handed{library, module});
  } catch (...) {
    // Out of memory: the module's type library stays unknown and dispatch fails.
  }
}

void ComWithdrawTypeLibrary(const ComTypeLibrary* library) {
  std::lock_guard<std::mutex> lock(com::g_handedMutex);
  for (auto it = com::g_handed.begin(); it != com::g_handed.end();)
    it = it->table == library ? com::g_handed.erase(it) : it + 1;
}

}  // namespace platform
