// Type information. A module describes its type library in a table compiled into it (ComTypeLibrary)
// and hands it over while it is loaded (ComTypeLibraryHandle); LoadTypeLib(path of the module) reads
// that table, and LoadRegTypeLib finds the module only through HKCR\TypeLib\{LIBID}\<ver>\<lcid>\win64.
// ITypeInfo and ITypeLib answer what dispatch needs: attributes, function descriptions, names, help
// strings, GetIDsOfNames (names ignore case) and Invoke (DISPATCH_METHOD on the interface's vtable).
#pragma once

#include "platform/module.h"
#include "platform/oleauto.h"

typedef enum tagTYPEKIND {
  TKIND_ENUM = 0,
  TKIND_RECORD,
  TKIND_MODULE,
  TKIND_INTERFACE,
  TKIND_DISPATCH,
  TKIND_COCLASS,
  TKIND_ALIAS,
  TKIND_UNION,
  TKIND_MAX
} TYPEKIND;

typedef enum tagSYSKIND { SYS_WIN16 = 0, SYS_WIN32, SYS_MAC, SYS_WIN64 } SYSKIND;
typedef enum tagFUNCKIND { FUNC_VIRTUAL = 0, FUNC_PUREVIRTUAL, FUNC_NONVIRTUAL, FUNC_STATIC, FUNC_DISPATCH } FUNCKIND;
typedef enum tagINVOKEKIND {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8
} INVOKEKIND;
typedef enum tagCALLCONV { CC_FASTCALL = 0, CC_CDECL = 1, CC_STDCALL = 4 } CALLCONV;

#define PARAMFLAG_NONE 0x00
#define PARAMFLAG_FIN 0x01
#define PARAMFLAG_FOUT 0x02
#define PARAMFLAG_FLCID 0x04
#define PARAMFLAG_FRETVAL 0x08
#define PARAMFLAG_FOPT 0x10

#define TYPEFLAG_FAPPOBJECT 0x01
#define TYPEFLAG_FCANCREATE 0x02
#define TYPEFLAG_FHIDDEN 0x10
#define TYPEFLAG_FDUAL 0x40
#define TYPEFLAG_FNONEXTENSIBLE 0x80
#define TYPEFLAG_FOLEAUTOMATION 0x100
#define TYPEFLAG_FDISPATCHABLE 0x1000

#define LIBFLAG_FRESTRICTED 0x01
#define LIBFLAG_FCONTROL 0x02
#define LIBFLAG_FHIDDEN 0x04
#define LIBFLAG_FHASDISKIMAGE 0x08

struct TYPEDESC {
  union {
    TYPEDESC* lptdesc;  // VT_PTR: the type pointed to
    DWORD hreftype;
  };
  VARTYPE vt;
};

struct PARAMDESC {
  void* pparamdescex;
  USHORT wParamFlags;
};

struct ELEMDESC {
  TYPEDESC tdesc;
  PARAMDESC paramdesc;
};

struct FUNCDESC {
  MEMBERID memid;
  SCODE* lprgscode;
  ELEMDESC* lprgelemdescParam;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  SHORT cParams;
  SHORT cParamsOpt;
  SHORT oVft;  // byte offset of the function in the vtable
  SHORT cScodes;
  ELEMDESC elemdescFunc;
  WORD wFuncFlags;
};

struct TYPEATTR {
  GUID guid;
  LCID lcid;
  DWORD dwReserved;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  LPOLESTR lpstrSchema;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD cbSizeVft;
  WORD cbAlignment;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
};

struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};

struct ITypeLib;

struct ITypeInfo : public IUnknown {
  virtual HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) = 0;
  virtual HRESULT GetTypeComp(void** ppTComp) = 0;
  virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) = 0;
  virtual HRESULT GetVarDesc(UINT index, void** ppVarDesc) = 0;
  virtual HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) = 0;
  virtual HRESULT GetRefTypeOfImplType(UINT index, DWORD* pRefType) = 0;
  virtual HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) = 0;
  virtual HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) = 0;
  virtual HRESULT Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                         EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
  virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                   BSTR* pBstrHelpFile) = 0;
  virtual HRESULT GetDllEntry(MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName, BSTR* pBstrName,
                              WORD* pwOrdinal) = 0;
  virtual HRESULT GetRefTypeInfo(DWORD hRefType, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT AddressOfMember(MEMBERID memid, INVOKEKIND invKind, PVOID* ppv) = 0;
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, PVOID* ppvObj) = 0;
  virtual HRESULT GetMops(MEMBERID memid, BSTR* pBstrMops) = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* pTypeAttr) = 0;
  virtual void ReleaseFuncDesc(FUNCDESC* pFuncDesc) = 0;
  virtual void ReleaseVarDesc(void* pVarDesc) = 0;
};

struct ITypeLib : public IUnknown {
  virtual UINT GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) = 0;
  virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) = 0;
  virtual HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) = 0;
  virtual HRESULT GetTypeComp(void** ppTComp) = 0;
  // index -1: the library itself.
  virtual HRESULT GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                   BSTR* pBstrHelpFile) = 0;
  virtual HRESULT IsName(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) = 0;
  virtual HRESULT FindName(LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                           USHORT* pcFound) = 0;
  virtual void ReleaseTLibAttr(TLIBATTR* pTLibAttr) = 0;
};

inline constexpr IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The module's file; TYPE_E_CANTLOADLIBRARY when it cannot be loaded or hands over no type library.
HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib);
// The highest registered minor version >= wVerMinor of major wVerMajor, under lcid, else 0, else the
// first registered language; TYPE_E_LIBNOTREGISTERED when there is none.
HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib);

// HKCR\TypeLib\{LIBID}\<major>.<minor> (name, FLAGS, HELPDIR, <lcid>\win64 = path) and HKCR\Interface\{IID}
// of each dual or automation interface. The ForUser pair writes and removes under
// HKEY_CURRENT_USER\Software\Classes. Found by name as exports of "OLEAUT32.DLL".
extern "C" HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);
extern "C" HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind);
extern "C" HRESULT RegisterTypeLibForUser(ITypeLib* ptlib, OLECHAR* szFullPath, OLECHAR* szHelpDir);
extern "C" HRESULT UnRegisterTypeLibForUser(REFGUID libID, WORD wMajorVerNum, WORD wMinorVerNum, LCID lcid,
                                            SYSKIND syskind);
typedef HRESULT(WINAPI* PFNRegisterTypeLibForUser)(ITypeLib*, OLECHAR*, OLECHAR*);
typedef HRESULT(WINAPI* PFNUnRegisterTypeLibForUser)(REFGUID, WORD, WORD, LCID, SYSKIND);

namespace platform {

// The type library table of a module. Methods are listed in vtable order after IDispatch's seven slots.
struct ComParam {
  const char16_t* name;
  VARTYPE type;   // VT_BSTR, VT_I4, VT_UI4 or VT_BOOL; an [out, retval] parameter names the type it points to
  USHORT flags;   // PARAMFLAG_FIN, or PARAMFLAG_FOUT | PARAMFLAG_FRETVAL for the last parameter
};

struct ComMethod {
  DISPID id;
  const char16_t* name;
  const ComParam* params;
  UINT paramCount;
  const char16_t* help;  // null: none
};

struct ComInterfaceType {
  IID iid;
  const char16_t* name;
  const char16_t* help;
  WORD flags;  // TYPEFLAG_FDUAL, TYPEFLAG_FOLEAUTOMATION...
  const ComMethod* methods;
  UINT methodCount;
};

struct ComClassType {
  CLSID clsid;
  const char16_t* name;
  const char16_t* help;
  WORD flags;  // TYPEFLAG_FCANCREATE...
  IID defaultInterface;
};

struct ComTypeLibrary {
  GUID libid;
  WORD major;
  WORD minor;
  LCID lcid;
  const char16_t* name;
  const char16_t* help;
  const ComInterfaceType* interfaces;
  UINT interfaceCount;
  const ComClassType* classes;
  UINT classCount;
};

// Hands a module's table to the type library loader, or withdraws it; `anchor` is an address inside
// the module.
void ComHandTypeLibrary(const ComTypeLibrary* library, const void* anchor);
void ComWithdrawTypeLibrary(const ComTypeLibrary* library);

// A module-level object: the table is handed over while the module is loaded.
class ComTypeLibraryHandle {
 public:
  explicit ComTypeLibraryHandle(const ComTypeLibrary& library) : library_(&library) {
    ComHandTypeLibrary(library_, ModuleAnchor());
  }
  ~ComTypeLibraryHandle() { ComWithdrawTypeLibrary(library_); }
  ComTypeLibraryHandle(const ComTypeLibraryHandle&) = delete;
  ComTypeLibraryHandle& operator=(const ComTypeLibraryHandle&) = delete;

 private:
  const ComTypeLibrary* library_;
};

}  // namespace platform
