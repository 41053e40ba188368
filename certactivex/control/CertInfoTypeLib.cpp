/*
 * Describes the control in constant tables that build on each other: parameters, methods,
 * interface, class and library. Each method, interface and library entry names the table below it
 * together with an element count, and CertInfoTypeLibrary hands out the top one by reference. The
 * compiler does not compare these tables with IQivoCertInfo, so names, types and order have to be
 * matched by hand.
 */
#include "certactivex/control/CertInfoTypeLib.h"

#include "certactivex/control/CertInfoIds.h"

namespace certactivex {

namespace {

constexpr USHORT kIn = PARAMFLAG_FIN;
// Marks the parameter that script receives as the value of the call, as in "v = obj.GetMac()".
// Automation expects it to be the last one.
constexpr USHORT kRet = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

// The type is that of the value itself: certsubject is a BSTR* in C++ but VT_BSTR here, with the
// out flag telling the two directions apart.
const platform::ComParam kGetKeyCertInfo[] = {{u"keyType", VT_BSTR, kIn}, {u"certsubject", VT_BSTR, kRet}};
const platform::ComParam kGetCertInfoByOID[] = {
    {u"bstBase64Cert", VT_BSTR, kIn}, {u"bstOid", VT_BSTR, kIn}, {u"bstCertInfo", VT_BSTR, kRet}};
const platform::ComParam kGetProviders[] = {{u"providers", VT_BSTR, kRet}};
const platform::ComParam kDelContainers[] = {{u"keyType", VT_BSTR, kIn}, {u"delresult", VT_BSTR, kRet}};
const platform::ComParam kRemoveBadCSP[] = {{u"RemoveResult", VT_BSTR, kRet}};
const platform::ComParam kVerifyUserPin[] = {
    {u"strkey", VT_BSTR, kIn}, {u"strPin", VT_BSTR, kIn}, {u"delresult", VT_BSTR, kRet}};
// Shared by the methods whose sole parameter is delresult, such as GetOCXVersion and
// GetSystemInfo, so an edit here changes all of them.
const platform::ComParam kDelResult[] = {{u"delresult", VT_BSTR, kRet}};
const platform::ComParam kGetKeyCount[] = {{u"strProName", VT_BSTR, kIn}, {u"delresult", VT_BSTR, kRet}};
const platform::ComParam kSetUserPin[] = {
    {u"strOldPin", VT_BSTR, kIn}, {u"strNewPin", VT_BSTR, kIn}, {u"delresult", VT_BSTR, kRet}};
const platform::ComParam kInitUserPin[] = {
    {u"keyType", VT_BSTR, kIn}, {u"strSOPin", VT_BSTR, kIn}, {u"strPin", VT_BSTR, kIn}, {u"delresult", VT_BSTR, kRet}};
const platform::ComParam kImportImageData[] = {{u"strKeyType", VT_BSTR, kIn},
                                               {u"strPin", VT_BSTR, kIn},
                                               {u"imageData", VT_BSTR, kIn},
                                               {u"delresult", VT_BSTR, kRet}};
const platform::ComParam kReadImageData[] = {
    {u"strKeyType", VT_BSTR, kIn}, {u"strPin", VT_BSTR, kIn}, {u"imageData", VT_BSTR, kRet}};
const platform::ComParam kDeleteImageData[] = {
    {u"strKeyType", VT_BSTR, kIn}, {u"strPin", VT_BSTR, kIn}, {u"delresult", VT_BSTR, kRet}};
// The order must equal the C++ signature. All five have the same type, so swapping strSOPin and
// strPin would raise no error and would mislabel the PINs.
const platform::ComParam kInitKeyUserPin[] = {{u"keyType", VT_BSTR, kIn},
                                              {u"keyserNum", VT_BSTR, kIn},
                                              {u"strSOPin", VT_BSTR, kIn},
                                              {u"strPin", VT_BSTR, kIn},
                                              {u"delresult", VT_BSTR, kRet}};
const platform::ComParam kDelKeyContainers[] = {
    {u"keyType", VT_BSTR, kIn}, {u"containersInfo", VT_BSTR, kIn}, {u"delresult", VT_BSTR, kRet}};
const platform::ComParam kGetCertInfo[] = {{u"keyType", VT_BSTR, kIn}, {u"certsubject", VT_BSTR, kRet}};
const platform::ComParam kGetComputerIP[] = {{u"computerIP", VT_BSTR, kRet}};
const platform::ComParam kDelNullContainers[] = {{u"keyType", VT_BSTR, kIn}, {u"delresult", VT_BSTR, kRet}};
const platform::ComParam kGetListContainer[] = {{u"keyType", VT_BSTR, kIn}, {u"containerList", VT_BSTR, kRet}};
// VT_UI4 corresponds to the ULONG of the C++ signature; the getter returns it and the setter below
// takes it in.
const platform::ComParam kTarnGetPlug[] = {{u"plug", VT_UI4, kRet}};
const platform::ComParam kTarnSetPlug[] = {{u"plug", VT_UI4, kIn}};
const platform::ComParam kGetMac[] = {{u"result", VT_BSTR, kRet}};
// Serves both the open and the close method, whose result has the same name.
const platform::ComParam kOpen[] = {{u"open", VT_UI4, kRet}};

// The name is turned into a UTF-16 literal, so GetMac becomes u"GetMac". The count relies on
// params being a true array: kInitKeyUserPin gives 5, while a pointer would give a wrong number.
#define CERT_METHOD(id, name, params, help) {id, u## #name, params, sizeof params / sizeof params[0], help}

// The first column is the DISPID that late-bound callers use and may have stored, so existing
// numbers must not be reassigned. It is not the table position: after 16 comes 19, which puts
// InitKeyUserPin at index 16 with id 19. The rows keep the order of the interface's methods.
const platform::ComMethod kMethods[] = {
    CERT_METHOD(1, GetKeyCertInfo, kGetKeyCertInfo, u"方法GetKeyCertInfo"),
    CERT_METHOD(2, GetCertInfoByOID, kGetCertInfoByOID, u"方法GetCertInfoByOID"),
    CERT_METHOD(3, GetProviders, kGetProviders, u"方法GetProviders"),
    CERT_METHOD(4, DelContainers, kDelContainers, u"方法DelContainers"),
    CERT_METHOD(5, RemoveBadCSP, kRemoveBadCSP, u"方法RemoveBadCSP"),
    CERT_METHOD(6, VerifyUserPin, kVerifyUserPin, u"方法VerifyUserPin"),
    CERT_METHOD(7, GetOCXVersion, kDelResult, u"方法GetOCXVersion"),
    CERT_METHOD(8, GetKeyCount, kGetKeyCount, u"方法GetKeyCount"),
    CERT_METHOD(9, SetUserPin, kSetUserPin, u"方法SetUserPin"),
    CERT_METHOD(10, InitUserPin, kInitUserPin, u"方法InitUserPin"),
    CERT_METHOD(11, GetSystemInfo, kDelResult, u"方法GetSystemInfo"),
    CERT_METHOD(12, GetBrowserInfo, kDelResult, u"方法GetBrowserInfo"),
    CERT_METHOD(13, ImportImageData, kImportImageData, u"方法ImportImageData"),
    CERT_METHOD(14, ReadImageData, kReadImageData, u"方法ReadImageData"),
    CERT_METHOD(15, DeleteImageData, kDeleteImageData, u"方法DeleteImageData"),
    CERT_METHOD(16, GetTarnKeySerialNumber, kDelResult, u"方法GetTarnKeySerialNumber"),
    CERT_METHOD(19, InitKeyUserPin, kInitKeyUserPin, u"方法InitKeyUserPin"),
    CERT_METHOD(20, DelKeyContainers, kDelKeyContainers, u"方法DelKeyContainers"),
    CERT_METHOD(21, GetCertInfo, kGetCertInfo, u"方法GetCertInfo"),
    CERT_METHOD(22, GetComputerIP, kGetComputerIP, u"方法GetComputerIP"),
    CERT_METHOD(23, DelNullContainers, kDelNullContainers, u"方法DelNullContainers"),
    CERT_METHOD(24, GetListContainer, kGetListContainer, u"方法GetListContainer"),
    CERT_METHOD(25, Tarn_GetPlug, kTarnGetPlug, u"得到key插拔事件的返回值"),
    CERT_METHOD(26, Tarn_SetPlug, kTarnSetPlug, u"重新设置插拔事件"),
    CERT_METHOD(27, GetMac, kGetMac, nullptr),
    CERT_METHOD(28, OpenTarnOxbryDev, kOpen, u"打开塔恩CA定制版驱动设备"),
    CERT_METHOD(29, CloseTarnOxbryDev, kOpen, u"关闭句柄"),
};

// The dual flag promises that both vtable calls and IDispatch work, the automation flag that all
// parameter types are automation types, and the last one that no members beyond the described ones
// appear at run time.
const platform::ComInterfaceType kInterfaces[] = {
    {IID_IQivoCertInfo, u"IQivoCertInfo", u"ICertInfo 接口",
     TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FNONEXTENSIBLE, kMethods, sizeof kMethods / sizeof kMethods[0]},
};

// The create flag tells clients that they can instantiate the class themselves; the identity at
// the end ties it to the interface above.
const platform::ComClassType kClasses[] = {
    {CLSID_CertInfo, u"CertInfo", u"CertInfo Class", TYPEFLAG_FCANCREATE, IID_IQivoCertInfo},
};

// Both counts are written as a literal 1, unlike the computed ones above, so a further interface
// or class must also raise its count here.
const platform::ComTypeLibrary kTypeLibrary = {LIBID_QivoCertActiveXLib, 1, 0, 0x409, u"QivoCertActiveXLib",
                                               u"QivoCertActiveX 1.0 类型库", kInterfaces, 1, kClasses, 1};

}  // namespace

const platform::ComTypeLibrary& CertInfoTypeLibrary() { return kTypeLibrary; }

}  // namespace certactivex
