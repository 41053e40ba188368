/*
 * Fills in a security descriptor held in the caller's memory. Initialisation zeroes it and stamps
 * the revision, and the DACL setter refuses a descriptor without that stamp, so the two calls have
 * to come in that order.
 */
#include <cstring>

#include "platform/kernel.h"

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
  if (!pSecurityDescriptor || dwRevision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* descriptor = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
  std::memset(descriptor, 0, sizeof(*descriptor));
  descriptor->Revision = static_cast<BYTE>(dwRevision);
  return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                               BOOL bDaclDefaulted) {
  auto* descriptor = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
  if (!descriptor || descriptor->Revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Both bits are dropped first, so a repeated call keeps no flag from the earlier one.
  descriptor->Control = static_cast<WORD>(descriptor->Control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
  if (bDaclPresent) {
    descriptor->Control |= SE_DACL_PRESENT;
    if (bDaclDefaulted) descriptor->Control |= SE_DACL_DEFAULTED;
    // The pointer is stored, not the list behind it, so the ACL must live as long as the
    // descriptor is used.
    descriptor->Dacl = pDacl;
  } else {
    descriptor->Dacl = nullptr;
  }
  return TRUE;
}
