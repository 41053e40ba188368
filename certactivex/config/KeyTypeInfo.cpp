/*
 * Picks the one library name that belongs to a record's interface type, sparing callers the choice
 * of slot.
 */
#include "certactivex/config/KeyTypeInfo.h"

namespace certactivex {

std::string KeyTypeInfo::DllForInterface() const {
  switch (interfaceType) {
    case kCspInterface: return cspDll;
    case kSkfInterface: return skfDll;
    case kPkcs11Interface: return pkcs11Dll;
    case kHsInterface: return hsDll;
    default: return std::string();
  }
}

}  // namespace certactivex
