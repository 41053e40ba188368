// The JSON objects of the key manager's answers. Texts are UTF-8 (narrow ANSI and UTF-16 inputs are
// converted), members in insertion order, every value a string.
#pragma once

#include <boost/json.hpp>
#include <string>

#include "certactivex/keymgr/ContainerGroup.h"
#include "certactivex/operation/KeyDeviceInfo.h"

namespace certactivex {

std::string Utf8OfAnsi(const std::string& text);

// The 18 members of a certificate in the certificate listing.
boost::json::object CertListObject(const KeyCertEntry& entry, const std::string& keyTypeName);
// The 16 members of a certificate in the container listing.
boost::json::object ContainerCertObject(const KeyCertEntry& entry, const std::string& keyTypeName);
// A device: "KeyName", "KeyType", "UsbKeySerialNumber".
boost::json::object DeviceObject(const KeyDeviceInfo& device, const std::string& keyTypeName);
// A group with its containers ("containerArray" last).
boost::json::object GroupObject(const ContainerGroup& group);

// Compact text.
std::string Serialize(const boost::json::value& value);

}  // namespace certactivex
