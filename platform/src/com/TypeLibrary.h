// ITypeLib over a loaded table: the interfaces first, then the classes.
#pragma once

#include <memory>

#include "SingleInterface.h"
#include "TypeLibData.h"

namespace platform {
namespace com {

class TypeLibrary final : public SingleInterface<TypeLibrary, ITypeLib, &IID_ITypeLib> {
 public:
  explicit TypeLibrary(std::shared_ptr<const LibraryData> data) : data_(std::move(data)) {}
  const LibraryData& Data() const { return *data_; }

  UINT GetTypeInfoCount() override;
  HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override;
  HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) override;
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) override;
  HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) override;
  HRESULT GetTypeComp(void** ppTComp) override;
  HRESULT GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                           BSTR* pBstrHelpFile) override;
  HRESULT IsName(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) override;
  HRESULT FindName(LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                   USHORT* pcFound) override;
  void ReleaseTLibAttr(TLIBATTR* pTLibAttr) override;

 private:
  friend class SingleInterface<TypeLibrary, ITypeLib, &IID_ITypeLib>;
  ~TypeLibrary() = default;

  std::shared_ptr<const LibraryData> data_;
};

// Fills the documentation out-parameters that are given: name, help string (null when none), no help file.
HRESULT HandDocumentation(const std::u16string& name, bool hasHelp, const std::u16string& help, BSTR* pBstrName,
                          BSTR* pBstrDocString, DWORD* pdwHelpContext, BSTR* pBstrHelpFile);

}  // namespace com
}  // namespace platform
