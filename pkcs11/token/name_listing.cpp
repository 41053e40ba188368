/*
 * Lists names through the given core call and hands back only the bytes the core reports, or an
 * empty vector on failure.
 */
#include "pkcs11/token/name_listing.h"

namespace pkcs11 {
namespace {

constexpr ULONG kListRoom = 4096;

}  // namespace

ULONG read_name_list(name_lister list, HAPPLICATION application, std::vector<char>* names) {
    names->assign(kListRoom, '\0');
    ULONG size = kListRoom;
    ULONG rc = list(application, names->data(), &size);
    // Without a size above 4096 a second call would have no more room, so the error stands.
    if (rc == SAR_BUFFER_TOO_SMALL && size > kListRoom) {
        names->assign(size, '\0');
        rc = list(application, names->data(), &size);
    }
    if (rc != SAR_OK) {
        names->clear();
        return rc;
    }
    if (size < names->size()) names->resize(size);
    return SAR_OK;
}

}  // namespace pkcs11
