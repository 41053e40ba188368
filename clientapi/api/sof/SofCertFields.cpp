/*
 * Reads fields out of certificates with the Windows certificate API and returns them as UTF-8
 * text. Load turns encoded bytes into a context that the caller owns and gives back with Release;
 * in between, ByItem answers by item number and ByOid by object identifier. OidOfItem links the
 * two for items that are name attributes. Windows text is fetched in two calls, one for the size
 * and one for the content. The certificate calls run inside TRACED_CALL, which receives their
 * arguments too, with passwords wrapped as P::Secret.
 */
#include "clientapi/api/sof/SofCertFields.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "certificate/tracer/TracedCall.h"
#include "clientapi/api/sof/SofText.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/crypt_msg.h"
#include "platform/crypt_object.h"
#include "platform/crypt_store.h"

namespace sofcert {

namespace {

using P = CTraceParam;
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

std::string Utf8(const std::u16string& wide)
{
    return platform::WideToMultiByte(CP_UTF8, wide);
}

// A counted UTF-16 answer without its terminating zero.
std::u16string Trimmed(std::vector<WCHAR>& buffer, DWORD count)
{
    if (count == 0 || buffer.empty())
        return std::u16string();
    // The length comes from the first zero, not from count, because callers count differently: the
    // name functions give characters, CryptFormatObject gives bytes. The buffer must therefore
    // hold a terminator.
    return std::u16string(buffer.data(), std::char_traits<char16_t>::length(buffer.data()));
}

std::string NameText(PCERT_NAME_BLOB name)
{
    // The reverse flag turns the order of the name parts around: a name encoded as C, O, CN reads
    // CN, O, C.
    const DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    const DWORD count = TRACED_CALL(CertNameToStrW, (P::Int(X509_ASN_ENCODING), P::Ptr(name), P::ULong(type),
                                                     P::Ptr(nullptr), P::ULong(0)),
                                    CertNameToStrW(X509_ASN_ENCODING, name, type, nullptr, 0));
    // The count includes the terminator, so 1 means an empty name.
    if (count <= 1)
        return std::string();
    std::vector<WCHAR> buffer(count, 0);
    const DWORD written = TRACED_CALL(CertNameToStrW, (P::Int(X509_ASN_ENCODING), P::Ptr(name), P::ULong(type),
                                                       P::Ptr(buffer.data()), P::ULong(count)),
                                      CertNameToStrW(X509_ASN_ENCODING, name, type, buffer.data(), count));
    return Utf8(Trimmed(buffer, written));
}

// For CERT_NAME_ATTR_TYPE param is the attribute's object identifier; for the e-mail type it is
// null. Flags of 0 select the subject, not the issuer.
std::string NameString(PCCERT_CONTEXT context, DWORD type, void* param)
{
    const DWORD count = TRACED_CALL(CertGetNameStringW, (P::Ptr(context), P::ULong(type), P::Int(0), P::Ptr(param),
                                                         P::Ptr(nullptr), P::ULong(0)),
                                    CertGetNameStringW(context, type, 0, param, nullptr, 0));
    if (count <= 1)
        return std::string();
    std::vector<WCHAR> buffer(count, 0);
    const DWORD written =
        TRACED_CALL(CertGetNameStringW, (P::Ptr(context), P::ULong(type), P::Int(0), P::Ptr(param),
                                         P::Ptr(buffer.data()), P::ULong(count)),
                    CertGetNameStringW(context, type, 0, param, buffer.data(), count));
    return Utf8(Trimmed(buffer, written));
}

// Serial bytes, kept least significant first, as big-endian upper-case hexadecimal.
std::string SerialText(PCCERT_CONTEXT context)
{
    const CRYPT_INTEGER_BLOB& serial = context->pCertInfo->SerialNumber;
    std::string hex;
    char two[3];
    // Counting down from cbData and reading i - 1 lets the unsigned index stop at zero. Stored
    // bytes 34 12 give "1234", and an empty serial gives an empty string.
    for (DWORD i = serial.cbData; i > 0; --i) {
        std::snprintf(two, sizeof(two), "%02X", serial.pbData[i - 1]);
        hex += two;
    }
    return hex;
}

int ExtensionText(PCCERT_CONTEXT context, const char* oid, std::string& utf8)
{
    PCERT_INFO info = context->pCertInfo;
    PCERT_EXTENSION ext = TRACED_CALL(CertFindExtension, (P::AText(oid), P::ULong(info->cExtension),
                                                          P::Ptr(info->rgExtension)),
                                      CertFindExtension(oid, info->cExtension, info->rgExtension));
    // A certificate without the extension is not an error: the result is 0 and utf8 stays as ByOid
    // cleared it.
    if (!ext)
        return 0;
    DWORD size = 0;
    TRACED_CALL(CryptFormatObject, (P::Int(X509_ASN_ENCODING), P::Int(0), P::Int(0), P::Ptr(nullptr), P::AText(oid),
                                    P::Bytes(ext->Value.pbData), P::ULong(ext->Value.cbData), P::Ptr(nullptr),
                                    P::Ptr(&size)),
                CryptFormatObject(X509_ASN_ENCODING, 0, 0, nullptr, oid, ext->Value.pbData, ext->Value.cbData,
                                  nullptr, &size));
    if (size == 0)
        return kBadLength;
    // The size is in bytes, so it is halved for WCHAR, with one spare element: 42 bytes give 22
    // elements. The spare stays zero, which ends the text for Trimmed.
    std::vector<WCHAR> buffer(size / sizeof(WCHAR) + 1, 0);
    const BOOL ok = TRACED_CALL(CryptFormatObject,
                                (P::Int(X509_ASN_ENCODING), P::Int(0), P::Int(0), P::Ptr(nullptr), P::AText(oid),
                                 P::Bytes(ext->Value.pbData), P::ULong(ext->Value.cbData), P::Ptr(buffer.data()),
                                 P::Ptr(&size)),
                                CryptFormatObject(X509_ASN_ENCODING, 0, 0, nullptr, oid, ext->Value.pbData,
                                                  ext->Value.cbData, buffer.data(), &size));
    if (!ok)
        return kBadLength;
    utf8 = Utf8(Trimmed(buffer, size));
    return 0;
}

// The text depends on the time zone of the machine: 23:30:00 UTC reads 07:30:00 of the next day in
// a zone eight hours ahead. A time that cannot be converted gives an empty string.
std::string LocalTimeText(const FILETIME& utc)
{
    FILETIME local{};
    SYSTEMTIME t{};
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &t))
        return std::string();
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond);
    return text;
}

// Subject name attributes that ByOid reads directly: common name, country, locality, state,
// organization and unit. An identifier that ByOid does not know by name is looked up as an
// extension.
const char* const kAttributeOids[] = {"2.5.4.3", "2.5.4.6", "2.5.4.7", "2.5.4.8", "2.5.4.10", "2.5.4.11"};
const char kEmailOid[] = "1.2.840.113549.1.9.1";
const char kSerialOid[] = "2.5.4.5";

struct ItemOid {
    int item;
    const char* oid;
};
const ItemOid kItemOids[] = {{49, "2.5.4.3"}, {50, "2.5.4.10"}, {51, "2.5.4.11"}, {52, kEmailOid}};

PCCERT_CONTEXT Duplicate(PCCERT_CONTEXT context)
{
    return TRACED_CALL(CertDuplicateCertificateContext, (P::Ptr(context)), CertDuplicateCertificateContext(context));
}

// Closing with flag 0 leaves duplicated contexts valid, so the certificate kept from a store can
// outlive it.
void CloseStore(HCERTSTORE store)
{
    TRACED_CALL(CertCloseStore, (P::Ptr(store), P::Int(0)), CertCloseStore(store, 0));
}

// The last certificate of a store, duplicated; the store is closed.
PCCERT_CONTEXT LastOfStore(HCERTSTORE store)
{
    PCCERT_CONTEXT kept = nullptr;
    PCCERT_CONTEXT walk = nullptr;
    // The enumeration frees the context passed back in as walk, so a certificate must be
    // duplicated to be kept. With three certificates, the first two duplicates are released and
    // the third is returned. An empty store gives null.
    while ((walk = TRACED_CALL(CertEnumCertificatesInStore, (P::Ptr(store), P::Ptr(walk)),
                               CertEnumCertificatesInStore(store, walk))) != nullptr) {
        if (kept)
            Release(&kept);
        kept = Duplicate(walk);
    }
    CloseStore(store);
    return kept;
}

// The first certificate of a store, duplicated; the store is closed.
PCCERT_CONTEXT FirstOfStore(HCERTSTORE store)
{
    PCCERT_CONTEXT first = TRACED_CALL(CertEnumCertificatesInStore, (P::Ptr(store), P::Ptr(nullptr)),
                                       CertEnumCertificatesInStore(store, nullptr));
    PCCERT_CONTEXT kept = first ? Duplicate(first) : nullptr;
    // No further enumeration call takes this context back, so it has to be freed here.
    if (first)
        Release(&first);
    CloseStore(store);
    return kept;
}

}  // namespace

// Clearing the caller's pointer makes a second Release do nothing.
void Release(PCCERT_CONTEXT* context)
{
    if (!*context)
        return;
    PCCERT_CONTEXT held = *context;
    TRACED_CALL(CertFreeCertificateContext, (P::Ptr(held)), CertFreeCertificateContext(held));
    *context = nullptr;
}

// Tries the bytes as a plain certificate, then as a PFX, then as a PKCS#7 message. The old context
// is released first, so *context must be null or valid on entry, and it is null after a failure.
int Load(const BYTE* bytes, int len, LPCWSTR password, PCCERT_CONTEXT* context)
{
    Release(context);
    if (!bytes || len <= 0)
        return kBadLength;
    const DWORD size = static_cast<DWORD>(len);
    PCCERT_CONTEXT loaded =
        TRACED_CALL(CertCreateCertificateContext, (P::Int(kEncoding), P::Bytes(bytes), P::ULong(size)),
                    CertCreateCertificateContext(kEncoding, bytes, size));
    if (!loaded) {
        CRYPT_DATA_BLOB blob{size, const_cast<BYTE*>(bytes)};
        if (TRACED_CALL(PFXIsPFXBlob, (P::Ptr(&blob)), PFXIsPFXBlob(&blob))) {
            // An empty password is tried as a null one, since PFX treats the two as different.
            if (password && !*password)
                password = nullptr;
            // A wrong password ends the call here, so the caller sees kBadPassword and not the
            // kUnreadable of the last attempt.
            if (!TRACED_CALL(PFXVerifyPassword, (P::Ptr(&blob), P::Secret(password), P::Int(0)),
                             PFXVerifyPassword(&blob, password, 0)))
                return kBadPassword;
            HCERTSTORE store =
                TRACED_CALL(PFXImportCertStore, (P::Ptr(&blob), P::Secret(password), P::Int(CRYPT_EXPORTABLE)),
                            PFXImportCertStore(&blob, password, CRYPT_EXPORTABLE));
            if (store)
                loaded = LastOfStore(store);
        }
    }
    if (!loaded) {
        HCERTSTORE store = TRACED_CALL(CryptGetMessageCertificates,
                                       (P::Int(kEncoding), P::Int(0), P::Int(0), P::Bytes(bytes), P::ULong(size)),
                                       CryptGetMessageCertificates(kEncoding, 0, 0, bytes, size));
        if (store)
            loaded = FirstOfStore(store);
    }
    if (!loaded)
        return kUnreadable;
    *context = loaded;
    return 0;
}

// Clears utf8 first, so an early error leaves no old text. A name attribute missing from the
// certificate gives success with empty text, so callers must look at the text too.
int ByOid(PCCERT_CONTEXT context, const char* oid, std::string& utf8)
{
    utf8.clear();
    if (!context)
        return kNoCertificate;
    if (!oid)
        return kBadLength;
    for (const char* attribute : kAttributeOids)
        if (std::strcmp(oid, attribute) == 0) {
            utf8 = NameString(context, CERT_NAME_ATTR_TYPE, const_cast<char*>(attribute));
            return 0;
        }
    if (std::strcmp(oid, kEmailOid) == 0) {
        utf8 = NameString(context, CERT_NAME_EMAIL_TYPE, nullptr);
        return 0;
    }
    if (std::strcmp(oid, kSerialOid) == 0) {
        utf8 = SerialText(context);
        return utf8.empty() ? kBadLength : 0;
    }
    return ExtensionText(context, oid, utf8);
}

// The context must not be null, as it is read at once; ByOid does check for that. Unknown items
// give an empty string, and so do items 49 to 52, which go through OidOfItem.
std::string ByItem(PCCERT_CONTEXT context, int item)
{
    PCERT_INFO info = context->pCertInfo;
    switch (item) {
    case 1:
        // The stored version counts from zero, so a version 3 certificate holds 2 and gives "3".
        return std::to_string(info->dwVersion + 1);
    case 2:
        return SerialText(context);
    case 5:
        return NameText(&info->Issuer);
    case 7:
        return NameText(&info->Subject);
    case 8:
        // These are the key bits alone, without the algorithm identifier that goes with them in
        // SubjectPublicKeyInfo.
        return softext::Encode(info->SubjectPublicKeyInfo.PublicKey.pbData,
                               info->SubjectPublicKeyInfo.PublicKey.cbData);
    case 53:
        return LocalTimeText(info->NotBefore);
    case 54:
        return LocalTimeText(info->NotAfter);
    default:
        return std::string();
    }
}

const char* OidOfItem(int item)
{
    for (const ItemOid& row : kItemOids)
        if (row.item == item)
            return row.oid;
    return nullptr;
}

}  // namespace sofcert
