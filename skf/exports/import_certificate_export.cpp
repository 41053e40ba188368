// The core's SKF_ImportCertificate, alone in its file: a build may export its own variant instead.
#include "skf/exports/core_bodies.h"
#include "skf/exports/token_api.h"

SUITE_EXPORT ULONG SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG ulCertLen) {
    return skf::import_certificate_body(hContainer, bSignFlag, pbCert, ulCertLen);
}
