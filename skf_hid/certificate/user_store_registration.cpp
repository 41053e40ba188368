/*
 * Puts a certificate into the current user's MY store together with a link to the container that
 * holds its key. The bytes become a certificate context, the provider and container names are set
 * on it as a property, and only then is it added, so the stored entry carries the link. Each
 * failing step has its own result code, and what was opened before it is still released.
 */
#include "skf_hid/certificate/user_store_registration.h"

#include "platform/codepage.h"
#include "platform/crypt_base.h"
#include "platform/crypt_cert.h"
#include "platform/crypt_key.h"
#include "platform/crypt_store.h"

namespace skf {
namespace {

constexpr int kContainerNameRoom = 260;

// The container name in the ANSI code page, as UTF-16 with at most 259 characters.
void container_name_text(const char* name, WCHAR (&out)[kContainerNameRoom]) {
    out[0] = 0;
    if (name == nullptr || name[0] == '\0') return;
    // Length -1 converts the terminator as well, so a name that needs more than 260 units gives 0
    // and ends up empty, not cut short.
    const int n = MultiByteToWideChar(CP_ACP, 0, name, -1, out, kContainerNameRoom);
    if (n <= 0) out[0] = 0;
    out[kContainerNameRoom - 1] = 0;
}

}  // namespace

int32_t register_certificate_in_user_store(const BYTE* cert, ULONG length, const char* container_name,
                                           DWORD key_spec) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_NO_CRYPT_RELEASE_FLAG, u"MY");
    if (store == nullptr) return 2;
    int32_t result = 0;
    PCCERT_CONTEXT context = CertCreateCertificateContext(X509_ASN_ENCODING, cert, length);
    if (context == nullptr) {
        result = 3;
    } else {
        WCHAR container[kContainerNameRoom];
        container_name_text(container_name, container);
        // The info structure takes writable pointers, so the constant name is copied here, its
        // terminator included.
        WCHAR provider[sizeof(kHidProviderName) / sizeof(WCHAR)];
        for (size_t i = 0; i < sizeof(provider) / sizeof(WCHAR); ++i) provider[i] = kHidProviderName[i];
        CRYPT_KEY_PROV_INFO info{};
        info.pwszContainerName = container;
        info.pwszProvName = provider;
        info.dwProvType = PROV_RSA_FULL;
        info.dwKeySpec = key_spec;
        if (!CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, 0, &info))
            result = 4;
        else if (!CertAddCertificateContextToStore(store, context, CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
            result = 5;
        CertFreeCertificateContext(context);
    }
    CertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG);
    return result;
}

}  // namespace skf
