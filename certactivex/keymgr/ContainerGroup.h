// The certificates of one device by container, for the container listing.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "certactivex/operation/KeyDeviceInfo.h"

namespace certactivex {

struct ContainerGroup {
  std::string serialNumber;
  std::string cspName;
  std::string keyTypeName;
  // Container names in byte order; each list holds copies of the entries in insertion order.
  std::map<std::string, std::vector<KeyCertEntry>> containers;
};

}  // namespace certactivex
