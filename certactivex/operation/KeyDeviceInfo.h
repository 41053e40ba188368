// The records that cross the back-end interface: a device, and a certificate entry of a container.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "certificate/object/Certificate.h"

namespace certactivex {

class UsbKey;

// Narrow ANSI texts; a device list entry leaves containerName empty.
struct KeyDeviceInfo {
  std::string serialNumber;
  std::string label;
  std::string containerName;
};

// A device and container with the certificate the back-end read (null when it could not).
struct KeyCertEntry {
  KeyDeviceInfo device;
  std::unique_ptr<CCertificate> certificate;

  KeyCertEntry() = default;
  KeyCertEntry(const KeyCertEntry& other);
  KeyCertEntry& operator=(const KeyCertEntry& other);
  KeyCertEntry(KeyCertEntry&&) = default;
  KeyCertEntry& operator=(KeyCertEntry&&) = default;

  // True when the entry holds a loaded certificate.
  bool HasCertificate() const;
};

using KeyCertList = std::vector<std::unique_ptr<KeyCertEntry>>;

// Called for each entry with the back-end's owner; false stops the enumeration.
using CertEntryCallback = bool (*)(const KeyCertEntry& entry, UsbKey* owner);

}  // namespace certactivex
