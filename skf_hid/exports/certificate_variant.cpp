// This build's certificate import: an RSA container's certificate also goes to the current user's
// "MY" store, naming the container and this build's provider.
#include "skf/exports/core_bodies.h"
#include "skf/exports/token_api.h"
#include "skf/include/tokensuite/skf.h"
#include "platform/crypt_base.h"
#include "skf_hid/certificate/user_store_registration.h"

namespace {

constexpr size_t kContainerNameRoom = 64;
constexpr ULONG kRsaContainer = 1;

}  // namespace

SUITE_EXPORT ULONG SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG ulCertLen) {
    try {
        ULONG rc = skf::import_certificate_body(hContainer, bSignFlag, pbCert, ulCertLen);
        if (rc != SAR_OK) return rc;
        char name[kContainerNameRoom] = {};
        ULONG type = 0;
        rc = skf::container_name_and_type(hContainer, name, sizeof(name), &type);
        if (rc != SAR_OK) return rc;
        if (type != kRsaContainer) return SAR_OK;
        const DWORD key_spec = bSignFlag ? AT_SIGNATURE : AT_KEYEXCHANGE;
        return skf::register_certificate_in_user_store(pbCert, ulCertLen, name, key_spec) == 0 ? SAR_OK : SAR_FAIL;
    } catch (...) {
        return SAR_FAIL;
    }
}
