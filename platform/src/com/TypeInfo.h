// ITypeInfo of one interface or class of a TypeLibrary. Interfaces are described as dispatch types
// whose functions are the interface's own methods, in vtable order after IDispatch.
#pragma once

#include "TypeLibrary.h"

namespace platform {
namespace com {

class TypeInfo final : public SingleInterface<TypeInfo, ITypeInfo, &IID_ITypeInfo> {
 public:
  TypeInfo(TypeLibrary* library, UINT index);

  HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) override;
  HRESULT GetTypeComp(void** ppTComp) override;
  HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override;
  HRESULT GetVarDesc(UINT index, void** ppVarDesc) override;
  HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) override;
  HRESULT GetRefTypeOfImplType(UINT index, DWORD* pRefType) override;
  HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override;
  HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) override;
  HRESULT Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
  HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                           BSTR* pBstrHelpFile) override;
  HRESULT GetDllEntry(MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName, BSTR* pBstrName,
                      WORD* pwOrdinal) override;
  HRESULT GetRefTypeInfo(DWORD hRefType, ITypeInfo** ppTInfo) override;
  HRESULT AddressOfMember(MEMBERID memid, INVOKEKIND invKind, PVOID* ppv) override;
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, PVOID* ppvObj) override;
  HRESULT GetMops(MEMBERID memid, BSTR* pBstrMops) override;
  HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override;
  void ReleaseTypeAttr(TYPEATTR* pTypeAttr) override;
  void ReleaseFuncDesc(FUNCDESC* pFuncDesc) override;
  void ReleaseVarDesc(void* pVarDesc) override;

 private:
  friend class SingleInterface<TypeInfo, ITypeInfo, &IID_ITypeInfo>;
  ~TypeInfo();
  const InterfaceData* Interface() const;
  const ClassData* Class() const;
  // The method with the id and its vtable slot; null when the interface has none.
  const MethodData* Method(MEMBERID memid, UINT* slot) const;

  TypeLibrary* library_;
  UINT index_;
};

}  // namespace com
}  // namespace platform
