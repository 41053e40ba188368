#include "certactivex/operation/KeyDeviceInfo.h"

namespace certactivex {

// A copy owns its own certificate object: a copy of the source's, or an empty one.
KeyCertEntry::KeyCertEntry(const KeyCertEntry& other)
    : device(other.device),
      certificate(other.certificate ? std::make_unique<CCertificate>(*other.certificate)
                                    : std::make_unique<CCertificate>()) {}

KeyCertEntry& KeyCertEntry::operator=(const KeyCertEntry& other) {
  if (this != &other) {
    KeyCertEntry copy(other);
    *this = std::move(copy);
  }
  return *this;
}

bool KeyCertEntry::HasCertificate() const { return certificate && certificate->IsLoaded(); }

}  // namespace certactivex
