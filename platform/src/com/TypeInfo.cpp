/*
 * Describes one entry of a TypeLibrary through ITypeInfo and dispatches calls by member id. A
 * single index covers both kinds of entry: interfaces come first and classes follow, and Interface
 * or Class returns null for the kind that does not apply, which is how the methods branch. Method
 * maps an id to a vtable slot, and Invoke hands that slot to CallMethod. A class leads to its
 * default interface through GetRefTypeOfImplType and then GetRefTypeInfo. The described data
 * belongs to the library, which each object keeps alive with a reference.
 */
#include "TypeInfo.h"

#include <cstdlib>
#include <new>

#include "DispatchCall.h"

namespace platform {
namespace com {
namespace {

// The three IUnknown and four IDispatch methods come first in the vtable, so the interface's own
// method i sits in slot 7 + i.
constexpr UINT kDispatchSlots = 7;

// One block: the FUNCDESC, its parameter descriptions, then the types the [out] pointers point to.
FUNCDESC* NewFuncDesc(const MethodData& method, UINT slot) {
  size_t n = method.params.size();
  // calloc leaves the fields not set below at zero, and the single allocation lets ReleaseFuncDesc
  // drop everything with one free.
  void* block = std::calloc(1, sizeof(FUNCDESC) + n * sizeof(ELEMDESC) + n * sizeof(TYPEDESC));
  if (!block) return nullptr;
  auto* desc = static_cast<FUNCDESC*>(block);
  auto* params = reinterpret_cast<ELEMDESC*>(desc + 1);
  auto* pointees = reinterpret_cast<TYPEDESC*>(params + n);
  for (size_t i = 0; i < n; ++i) {
    const ParamData& p = method.params[i];
    params[i].paramdesc.wParamFlags = p.flags;
    if (p.flags & PARAMFLAG_FOUT) {
      pointees[i].vt = p.type;
      params[i].tdesc.vt = VT_PTR;
      params[i].tdesc.lptdesc = &pointees[i];
    } else {
      params[i].tdesc.vt = p.type;
    }
  }
  desc->memid = method.id;
  desc->lprgelemdescParam = n ? params : nullptr;
  desc->funckind = FUNC_PUREVIRTUAL;
  desc->invkind = INVOKE_FUNC;
  desc->callconv = CC_STDCALL;
  desc->cParams = static_cast<SHORT>(n);
  // A byte offset: method 2 is in slot 9, at offset 72 with 8-byte pointers.
  desc->oVft = static_cast<SHORT>(slot * sizeof(void*));
  desc->elemdescFunc.tdesc.vt = VT_HRESULT;
  return desc;
}

}  // namespace

// The caller must pass an index below the number of interfaces and classes together, as Class
// indexes the class list with it directly. The reference keeps the library's data valid for the
// pointers that Interface, Class and Method return.
TypeInfo::TypeInfo(TypeLibrary* library, UINT index) : library_(library), index_(index) { library_->AddRef(); }

TypeInfo::~TypeInfo() { library_->Release(); }

const InterfaceData* TypeInfo::Interface() const {
  const auto& list = library_->Data().interfaces;
  return index_ < list.size() ? &list[index_] : nullptr;
}

// With 3 interfaces, index 3 is class 0 and index 4 is class 1.
const ClassData* TypeInfo::Class() const {
  const auto& data = library_->Data();
  return index_ >= data.interfaces.size() ? &data.classes[index_ - data.interfaces.size()] : nullptr;
}

const MethodData* TypeInfo::Method(MEMBERID memid, UINT* slot) const {
  const InterfaceData* itf = Interface();
  if (!itf) return nullptr;
  for (size_t i = 0; i < itf->methods.size(); ++i)
    if (itf->methods[i].id == memid) {
      if (slot) *slot = kDispatchSlots + static_cast<UINT>(i);
      return &itf->methods[i];
    }
  return nullptr;
}

HRESULT TypeInfo::GetTypeAttr(TYPEATTR** ppTypeAttr) {
  if (!ppTypeAttr) return E_INVALIDARG;
  auto* attr = new (std::nothrow) TYPEATTR{};
  if (!attr) return E_OUTOFMEMORY;
  const LibraryData& lib = library_->Data();
  attr->lcid = lib.lcid;
  attr->memidConstructor = attr->memidDestructor = DISPID_UNKNOWN;
  attr->wMajorVerNum = lib.major;
  attr->wMinorVerNum = lib.minor;
  attr->cbAlignment = sizeof(void*);
  attr->cImplTypes = 1;
  if (const InterfaceData* itf = Interface()) {
    attr->guid = itf->iid;
    attr->typekind = TKIND_DISPATCH;
    attr->cFuncs = static_cast<WORD>(itf->methods.size());
    // Covers the whole table, inherited slots included: 3 methods give 10 slots, or 80 bytes with
    // 8-byte pointers.
    attr->cbSizeVft = static_cast<WORD>((kDispatchSlots + itf->methods.size()) * sizeof(void*));
    attr->wTypeFlags = static_cast<WORD>(itf->flags | TYPEFLAG_FDISPATCHABLE);
  } else {
    const ClassData* cls = Class();
    attr->guid = cls->clsid;
    attr->typekind = TKIND_COCLASS;
    attr->wTypeFlags = cls->flags;
  }
  *ppTypeAttr = attr;
  return S_OK;
}

HRESULT TypeInfo::GetTypeComp(void** ppTComp) {
  if (ppTComp) *ppTComp = nullptr;
  return E_NOTIMPL;
}

HRESULT TypeInfo::GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) {
  if (!ppFuncDesc) return E_INVALIDARG;
  *ppFuncDesc = nullptr;
  const InterfaceData* itf = Interface();
  if (!itf || index >= itf->methods.size()) return TYPE_E_ELEMENTNOTFOUND;
  *ppFuncDesc = NewFuncDesc(itf->methods[index], kDispatchSlots + index);
  return *ppFuncDesc ? S_OK : E_OUTOFMEMORY;
}

HRESULT TypeInfo::GetVarDesc(UINT, void** ppVarDesc) {
  if (ppVarDesc) *ppVarDesc = nullptr;
  return TYPE_E_ELEMENTNOTFOUND;
}

// Entry 0 is the method's own name and the parameters follow in order, a retval included. A small
// cMaxNames cuts the list short and the call still succeeds; the caller frees the strings.
HRESULT TypeInfo::GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) {
  if (!rgBstrNames || !pcNames) return E_INVALIDARG;
  *pcNames = 0;
  const MethodData* method = Method(memid, nullptr);
  if (!method) return TYPE_E_ELEMENTNOTFOUND;
  for (UINT i = 0; i <= method->params.size() && i < cMaxNames; ++i) {
    const std::u16string& name = i == 0 ? method->name : method->params[i - 1].name;
    rgBstrNames[i] = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    ++*pcNames;
  }
  return S_OK;
}

// The handle is simply the position of the class's default interface in the interface list, the
// form GetRefTypeInfo expects.
HRESULT TypeInfo::GetRefTypeOfImplType(UINT index, DWORD* pRefType) {
  if (!pRefType) return E_INVALIDARG;
  const ClassData* cls = Class();
  if (!cls || index != 0) return TYPE_E_ELEMENTNOTFOUND;
  const auto& list = library_->Data().interfaces;
  for (size_t i = 0; i < list.size(); ++i)
    if (IsEqualIID(list[i].iid, cls->defaultInterface)) {
      *pRefType = static_cast<DWORD>(i);
      return S_OK;
    }
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TypeInfo::GetImplTypeFlags(UINT index, INT* pImplTypeFlags) {
  if (!pImplTypeFlags) return E_INVALIDARG;
  if (!Class() || index != 0) return TYPE_E_ELEMENTNOTFOUND;
  *pImplTypeFlags = 1;  // IMPLTYPEFLAG_FDEFAULT
  return S_OK;
}

// The first name is the method and the rest are its parameters, whose id is their zero-based
// position. An unknown parameter keeps DISPID_UNKNOWN and sets the error, yet the remaining names
// are still resolved.
HRESULT TypeInfo::GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) {
  if (!rgszNames || !pMemId || cNames == 0) return E_INVALIDARG;
  for (UINT i = 0; i < cNames; ++i) pMemId[i] = DISPID_UNKNOWN;
  const InterfaceData* itf = Interface();
  const MethodData* method = nullptr;
  if (itf && rgszNames[0])
    for (const MethodData& m : itf->methods)
      if (SameName(m.name, rgszNames[0])) method = &m;
  if (!method) return DISP_E_UNKNOWNNAME;
  pMemId[0] = method->id;
  HRESULT hr = S_OK;
  for (UINT i = 1; i < cNames; ++i) {
    for (size_t p = 0; rgszNames[i] && p < method->params.size(); ++p)
      if (SameName(method->params[p].name, rgszNames[i])) pMemId[i] = static_cast<MEMBERID>(p);
    if (pMemId[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT TypeInfo::Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                         VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  if (!pvInstance || !pDispParams) return E_INVALIDARG;
  UINT slot = 0;
  const MethodData* method = Method(memid, &slot);
  // A property get is handled as a plain method call; a request with only put flags finds no
  // member.
  if (!method || !(wFlags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
  // A C++ exception must not cross the COM boundary, so it is turned into an HRESULT here.
  try {
    return CallMethod(pvInstance, slot, *method, *pDispParams, pVarResult, pExcepInfo, puArgErr);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT TypeInfo::GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                   BSTR* pBstrHelpFile) {
  if (memid == DISPID_UNKNOWN) {
    if (const InterfaceData* itf = Interface())
      return HandDocumentation(itf->name, !itf->help.empty(), itf->help, pBstrName, pBstrDocString, pdwHelpContext,
                               pBstrHelpFile);
    const ClassData* cls = Class();
    return HandDocumentation(cls->name, !cls->help.empty(), cls->help, pBstrName, pBstrDocString, pdwHelpContext,
                             pBstrHelpFile);
  }
  const MethodData* method = Method(memid, nullptr);
  if (!method) return TYPE_E_ELEMENTNOTFOUND;
  // hasHelp is passed apart from the text, so a method with an empty help string differs from one
  // with none; for the types above, an empty string counts as none.
  return HandDocumentation(method->name, method->hasHelp, method->help, pBstrName, pBstrDocString, pdwHelpContext,
                           pBstrHelpFile);
}

HRESULT TypeInfo::GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) { return TYPE_E_ELEMENTNOTFOUND; }

HRESULT TypeInfo::GetRefTypeInfo(DWORD hRefType, ITypeInfo** ppTInfo) {
  if (!ppTInfo) return E_INVALIDARG;
  *ppTInfo = nullptr;
  // Only interface indexes are valid handles; a class index is refused here, although it is a
  // valid index for a TypeInfo.
  if (hRefType >= library_->Data().interfaces.size()) return TYPE_E_ELEMENTNOTFOUND;
  return library_->GetTypeInfo(hRefType, ppTInfo);
}

HRESULT TypeInfo::AddressOfMember(MEMBERID, INVOKEKIND, PVOID* ppv) {
  if (ppv) *ppv = nullptr;
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TypeInfo::CreateInstance(IUnknown* pUnkOuter, REFIID riid, PVOID* ppvObj) {
  if (!ppvObj) return E_INVALIDARG;
  *ppvObj = nullptr;
  const ClassData* cls = Class();
  // Only a class can be created; the call below relies on COM finding an in-process server for its
  // CLSID.
  if (!cls) return TYPE_E_INVALIDSTATE;
  return CoCreateInstance(cls->clsid, pUnkOuter, CLSCTX_INPROC_SERVER, riid, ppvObj);
}

HRESULT TypeInfo::GetMops(MEMBERID, BSTR* pBstrMops) {
  if (pBstrMops) *pBstrMops = nullptr;
  return S_OK;
}

// The caller receives its own reference to the library and must release it. Either output may be
// null.
HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) {
  if (ppTLib) {
    library_->AddRef();
    *ppTLib = library_;
  }
  if (pIndex) *pIndex = index_;
  return S_OK;
}

void TypeInfo::ReleaseTypeAttr(TYPEATTR* pTypeAttr) { delete pTypeAttr; }

void TypeInfo::ReleaseFuncDesc(FUNCDESC* pFuncDesc) { std::free(pFuncDesc); }

void TypeInfo::ReleaseVarDesc(void*) {}

}  // namespace com
}  // namespace platform
