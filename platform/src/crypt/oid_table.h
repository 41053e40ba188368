// The OID information rows shared by names, formatting and lookups.
#pragma once

#include <string>

#include "platform/crypt_object.h"

namespace platform_crypt {

struct OidRow {
  CRYPT_OID_INFO info;
  ALG_ID signPubAlg;  // signature rows: the public-key algorithm
};

// The row of an OID in a group (0: any group), or null.
const OidRow* FindOidRow(const char* oid, DWORD group);
// The X.500 key of a name attribute ("CN", "O"...), "OID." and the dotted form when unknown.
std::u16string RdnKey(const std::string& oid);
// The display name of an OID, or the OID itself.
std::u16string OidDisplayName(const std::string& oid);

}  // namespace platform_crypt
