/*
 * Describes the signing object as static tables from which type information can be built.
 * Parameter arrays feed the method table, that feeds the interface entry, and the library entry
 * joins the interface and the class. SignComTypeLibrary hands out the finished description. The
 * tables point into one another and have static storage, so these pointers stay good while the
 * module is loaded. Nothing here is checked against ISignCom by the compiler: names, types,
 * parameter order and DISPIDs must be kept in step with SignComIds.h by hand.
 */
#include "signcom/object/SignComTypeLib.h"

#include "signcom/object/SignComIds.h"

namespace signcom {

namespace {

// Marks an argument that the caller supplies and the method only reads.
constexpr USHORT kIn = PARAMFLAG_FIN;
// Marks the last parameter as both output and return value, so a script gets it as the result of
// the call instead of passing it.
constexpr USHORT kRet = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

// Turns the bare word into a UTF-16 literal: IN_TEXT(ip) gives { u"ip", VT_BSTR, kIn }. The word
// is only quoted, not looked up, so a misspelled name still compiles and ends up in the type
// information.
#define IN_TEXT(name) \
  { u## #name, VT_BSTR, kIn }
// For arguments declared LONG in ISignCom, which is 32 bits wide and therefore VT_I4.
#define IN_LONG(name) \
  { u## #name, VT_I4, kIn }
// The type is written as the plain VT_BSTR although the C++ parameter is a BSTR*; the out flag in
// kRet carries the difference.
#define OUT_TEXT(name) \
  { u## #name, VT_BSTR, kRet }

// Each array lists the parameters in the order of the C++ signature, with the result last. The
// names are copied too, here bstrVersion rather than result.
const platform::ComParam kGetVersion[] = {OUT_TEXT(bstrVersion)};
// lCertChooseType is text in spite of its first letter, because the interface declares it as a
// BSTR.
const platform::ComParam kGetCertInfo[] = {
    IN_TEXT(strCertType),      IN_TEXT(strCertDN),       IN_TEXT(strCertSN),       IN_TEXT(strCertEmail),
    IN_TEXT(strCertIssuserDN), IN_TEXT(lCertChooseType), IN_TEXT(strCertNameType), OUT_TEXT(outResult)};
// Kept apart from kAttachSignNinit, which has the same types but calls its result "result";
// parameter names are part of the description.
const platform::ComParam kAttachSign[] = {IN_TEXT(original), IN_TEXT(certDN), IN_TEXT(pinCode), OUT_TEXT(outResult)};
const platform::ComParam kVerifyAttachedSign[] = {IN_TEXT(signData), IN_TEXT(original), OUT_TEXT(outResult)};
const platform::ComParam kVerifyAttachSign[] = {IN_TEXT(base64SignedData), IN_TEXT(ip), IN_TEXT(port), IN_TEXT(orgData),
                                                OUT_TEXT(outResult)};
const platform::ComParam kTsaSign[] = {IN_TEXT(pszDN), IN_TEXT(nSignedMode), IN_TEXT(pszOrgData),
                                       IN_TEXT(ip),    IN_TEXT(port),        OUT_TEXT(outResult)};
const platform::ComParam kVerifyTsaSign[] = {IN_TEXT(pszTsaSignedData), IN_TEXT(ip), IN_TEXT(port),
                                             OUT_TEXT(outResult)};
const platform::ComParam kGetSealPicInfo[] = {IN_TEXT(certSubjectItem), IN_TEXT(urlAddr), OUT_TEXT(result)};
// Shared by the methods that take no argument and call their output result. getVersion needs its
// own array since its output has another name.
const platform::ComParam kResultOnly[] = {OUT_TEXT(result)};
const platform::ComParam kStartMatchCert[] = {IN_TEXT(cn), IN_TEXT(host), OUT_TEXT(result)};
const platform::ComParam kEncryptEnvelop[] = {IN_TEXT(strsrc), IN_TEXT(strSubject), IN_TEXT(strSN), OUT_TEXT(result)};
const platform::ComParam kDecryptEnvelop[] = {IN_TEXT(strEnvelop), IN_TEXT(strSubject), IN_TEXT(strSN),
                                              OUT_TEXT(result)};
const platform::ComParam kEncryptFromFile[] = {IN_TEXT(symmkey), IN_TEXT(srcFilePath), IN_TEXT(resultFilePath),
                                               OUT_TEXT(result)};
const platform::ComParam kDecryptFromFile[] = {IN_TEXT(symmkey), IN_TEXT(selFilePath), IN_TEXT(srcFilePath),
                                               OUT_TEXT(result)};
// Mixes the two input kinds: the port is the only number among the five inputs.
const platform::ComParam kDecryptEnvelopFile[] = {IN_TEXT(keyNo), IN_TEXT(encryptPath), IN_TEXT(decryptPath),
                                                  IN_TEXT(ip),    IN_LONG(port),        OUT_TEXT(result)};
const platform::ComParam kRandomNumber[] = {IN_LONG(number), OUT_TEXT(result)};
const platform::ComParam kGetCertList[] = {IN_LONG(certType), OUT_TEXT(result)};
const platform::ComParam kGetCertListEx[] = {IN_LONG(certType), IN_TEXT(certDN), IN_TEXT(strCertNameType),
                                             OUT_TEXT(result)};
const platform::ComParam kVerifyAttachedSignEx[] = {IN_TEXT(signData), IN_TEXT(original), OUT_TEXT(result)};
// The port is IN_LONG here and IN_TEXT in kVerifyAttachSign, following the two signatures.
const platform::ComParam kVerifyAttachSignEx[] = {IN_TEXT(base64SignedData), IN_TEXT(ip), IN_LONG(port),
                                                  IN_TEXT(orgData), OUT_TEXT(result)};
const platform::ComParam kSetInitParam[] = {IN_TEXT(param), OUT_TEXT(result)};
// The result entry is written out because OUT_TEXT would declare a BSTR, while setInitParamIn
// stores a LONG.
const platform::ComParam kSetInitParamIn[] = {IN_TEXT(param), {u"result", VT_I4, kRet}};
// Used by both getSealPicInfoEx and getSealPicInfoExNinit, whose parameters agree in name, type
// and order. A change to one of the two needs a separate array.
const platform::ComParam kSealPicInfoEx[] = {IN_TEXT(certSubjectType), IN_TEXT(urlAddr), IN_TEXT(pinCode),
                                             OUT_TEXT(result)};
const platform::ComParam kAttachSignNinit[] = {IN_TEXT(original), IN_TEXT(certDN), IN_TEXT(pinCode), OUT_TEXT(result)};
const platform::ComParam kInitServerConnect[] = {IN_TEXT(ip), IN_LONG(port), OUT_TEXT(result)};
const platform::ComParam kGetTimeStamp[] = {IN_TEXT(pszDN), IN_TEXT(nSignedMode), IN_TEXT(pszOrgData),
                                            IN_TEXT(ip),    IN_TEXT(port),        OUT_TEXT(result)};
// width and height are texts as well, as in the signature, so all nine inputs are VT_BSTR.
const platform::ComParam kImageConvert[] = {
    IN_TEXT(url),       IN_TEXT(appid),       IN_TEXT(appkey), IN_TEXT(userId), IN_TEXT(userType),
    IN_TEXT(imageType), IN_TEXT(imageBase64), IN_TEXT(width),  IN_TEXT(height), OUT_TEXT(result)};
const platform::ComParam kSealPictureBySubject[] = {IN_TEXT(certSubject), IN_TEXT(subjectType), IN_TEXT(urlAddr),
                                                    IN_TEXT(pinCode), OUT_TEXT(result)};
const platform::ComParam kAttachSignForFile[] = {IN_TEXT(origianl), IN_TEXT(outFile), IN_TEXT(certDN), IN_TEXT(pinCode),
                                                 OUT_TEXT(result)};
const platform::ComParam kVerifyAttachSignForFile[] = {IN_TEXT(signFile), IN_TEXT(srcSavePath), OUT_TEXT(result)};
const platform::ComParam kEnablePinDialog[] = {IN_TEXT(val), OUT_TEXT(result)};

// The parameter count comes from the array, so params must be the array itself and not a pointer
// to it, or the division gives a wrong count. For kGetCertInfo it yields 8, the result included.
// The help text is passed with its u prefix, or as nullptr.
#define SIGN_METHOD(id, name, params, help) \
  { id, u## #name, params, sizeof params / sizeof params[0], help }

// One row per method in vtable order, with DISPIDs 1 to 42 and no gaps. Late-bound clients may
// store a DISPID, so existing numbers must stay; a new method takes the next number at the end,
// matching its place in ISignCom. Rows with nullptr have no help text.
const platform::ComMethod kMethods[] = {
    SIGN_METHOD(1, getVersion, kGetVersion, u"获取控件版本号"),
    SIGN_METHOD(2, pexo_getCertInfo, kGetCertInfo, u"获取证书信息"),
    SIGN_METHOD(3, pexo_attachSign, kAttachSign, u"带原文的签名"),
    SIGN_METHOD(4, pexo_verifyAttachedSign, kVerifyAttachedSign, u"验证带原文的签名结果"),
    SIGN_METHOD(5, VerifyAttachSign, kVerifyAttachSign, u"远程验证签名"),
    SIGN_METHOD(6, TsaSign, kTsaSign, nullptr),
    SIGN_METHOD(7, VerifyTsaSign, kVerifyTsaSign, u"远程验证时间戳"),
    SIGN_METHOD(8, getSealPicInfo, kGetSealPicInfo, u"获取印章图片接口"),
    SIGN_METHOD(9, getCASupport, kResultOnly, u"判断CA识别接口"),
    SIGN_METHOD(10, getKeySerialNumber, kResultOnly, u"获取key序列号"),
    SIGN_METHOD(11, getKeyListen, kResultOnly, u"获取最后一次key插拔状态"),
    SIGN_METHOD(12, startMatchCert, kStartMatchCert, u"UsbKey匹配证书插拔"),
    SIGN_METHOD(13, stopMatchCert, kResultOnly, u"UsbKey停止证书匹配回调"),
    SIGN_METHOD(14, pexo_encryptEnvelop, kEncryptEnvelop, u"制作数字信封"),
    SIGN_METHOD(15, pexo_decryptEnvelop, kDecryptEnvelop, u"解密数字信封"),
    SIGN_METHOD(16, pexo_encryptFromFile, kEncryptFromFile, u"文件对称加密"),
    SIGN_METHOD(17, pexo_decryptFromFile, kDecryptFromFile, u"文件对称解密"),
    SIGN_METHOD(18, DecryptEnvelopFile, kDecryptEnvelopFile, u"远程文件对称解密"),
    SIGN_METHOD(19, RandomNumber, kRandomNumber, u"获取随机密钥"),
    SIGN_METHOD(20, pexo_getCertList, kGetCertList, u"获取证书列表"),
    SIGN_METHOD(21, pexo_getCertListEx, kGetCertListEx, u"获取证书列表(筛选)"),
    SIGN_METHOD(22, pexo_verifyAttachedSignEx, kVerifyAttachedSignEx, u"Attach验签名"),
    SIGN_METHOD(23, VerifyAttachSignEx, kVerifyAttachSignEx, u"远程验签名拓展方法"),
    SIGN_METHOD(24, getInitParam, kResultOnly, u"获取Pexo初始化串"),
    SIGN_METHOD(25, setInitParam, kSetInitParam, u"设置Pexo初始化串"),
    SIGN_METHOD(26, getInitParamIn, kResultOnly, u"获取Pexo初始化串（内部使用）"),
    SIGN_METHOD(27, setInitParamIn, kSetInitParamIn, u"设置Pexo初始化串（内部使用）"),
    SIGN_METHOD(28, getSealPicInfoEx, kSealPicInfoEx, u"获取印章图片(带PIN码)"),
    SIGN_METHOD(29, getSealPicInfoExNinit, kSealPicInfoEx, u"获取印章(不带pexo初始化)"),
    SIGN_METHOD(30, pexo_initialize, kResultOnly, nullptr),
    SIGN_METHOD(31, pexo_finalize, kResultOnly, nullptr),
    SIGN_METHOD(32, pexo_attachSignNinit, kAttachSignNinit, u"签名（不带pexo初始化）"),
    SIGN_METHOD(33, InitServerConnect, kInitServerConnect, nullptr),
    SIGN_METHOD(34, FinalizeServerConnect, kResultOnly, nullptr),
    SIGN_METHOD(35, getTimeStamp, kGetTimeStamp, nullptr),
    SIGN_METHOD(36, ImageConvert, kImageConvert, u"定制印章接口"),
    SIGN_METHOD(37, forcePinDialog, kResultOnly, u"强制弹出PIN码框"),
    SIGN_METHOD(38, cancelPinDialog, kResultOnly, u"取消PIN码弹框"),
    SIGN_METHOD(39, getSealPictureBySubject, kSealPictureBySubject, u"根据证书主题获取印章图片"),
    SIGN_METHOD(40, pexo_attachSignForFile, kAttachSignForFile, u"对文件的签名"),
    SIGN_METHOD(41, pexo_verifyAttachSignForFile, kVerifyAttachSignForFile, u"对文件的验签名"),
    SIGN_METHOD(42, enablePinDialog, kEnablePinDialog, u"允许PIN码框"),
};

// The flags declare an interface usable through both vtable and IDispatch, limited to Automation
// types, and with no members beyond those listed. The method count is computed, so a new row in
// kMethods is picked up here without an edit.
const platform::ComInterfaceType kInterfaces[] = {
    {IID_ISignCom, u"ISignCom", u"ISignCom 接口", TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FNONEXTENSIBLE,
     kMethods, sizeof kMethods / sizeof kMethods[0]},
};

// TYPEFLAG_FCANCREATE says that clients may create the class themselves. The closing id names the
// interface the class offers, and it must be one listed in kInterfaces.
const platform::ComClassType kClasses[] = {
    {CLSID_SignCom, u"SignCom", u"SignCom class", TYPEFLAG_FCANCREATE, IID_ISignCom},
};

// The 1, 0 after the id is the library version, the same pair CSignCom passes to DispatchImpl. The
// 1 after kInterfaces and the 1 after kClasses are element counts written by hand; a second entry
// in either array stays unseen until its count is raised.
const platform::ComTypeLibrary kTypeLibrary = {LIBID_SignBenchComLib,      1,           0, 0,        u"SignBenchComLib",
                                               u"SignBenchCom 1.0 类型库", kInterfaces, 1, kClasses, 1};

}  // namespace

// Returns a reference to the static table; the caller must not free it.
const platform::ComTypeLibrary& SignComTypeLibrary() { return kTypeLibrary; }

}  // namespace signcom
