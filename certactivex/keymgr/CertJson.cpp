/*
 * Builds the JSON answers out of certificates, devices and container groups. Certificate texts
 * arrive as UTF-16 and device texts as ANSI, so each kind has its own helper on the way to UTF-8.
 * GroupObject nests the objects of ContainerCertObject, and Serialize turns the finished value
 * into text. Callers look members up by exact name, so spellings such as "Issuser" are part of the
 * format.
 */
#include "certactivex/keymgr/CertJson.h"

#include "platform/codepage.h"

namespace certactivex {

namespace {

// A null text becomes "", which keeps the member present in the object.
std::string Utf8OfWide(LPCWSTR text) {
  return text ? platform::WideToMultiByte(CP_UTF8, std::u16string_view(text)) : std::string();
}

// Both usages give "2" and signature alone gives "1"; "0" stands for encryption alone and also for
// neither.
const char* CertType(CCertificate& certificate) {
  bool encryption = certificate.IsEncryptionCert();
  bool signature = certificate.IsSignatureCert();
  if (encryption && signature) return "2";
  return signature ? "1" : "0";
}

}  // namespace

// The route goes through UTF-16 because the ANSI code page has no direct conversion to UTF-8.
std::string Utf8OfAnsi(const std::string& text) {
  return platform::WideToMultiByte(CP_UTF8, platform::MultiByteToWide(CP_ACP, text));
}

boost::json::object CertListObject(const KeyCertEntry& entry, const std::string& keyTypeName) {
  // The pointer is dereferenced unchecked, so the caller must pass an entry that holds a
  // certificate.
  CCertificate& cert = *entry.certificate;
  boost::json::object object;
  object["CertBase64"] = Utf8OfWide(cert.GetBase64());
  object["CertSN"] = Utf8OfWide(cert.GetSerialNumberHex(0));
  object["CertType"] = CertType(cert);
  object["ContainerName"] = Utf8OfAnsi(entry.device.containerName);
  object["EndTime"] = Utf8OfWide(cert.GetNotAfterText());
  object["StartTime"] = Utf8OfWide(cert.GetNotBeforeText());
  // Members with no value to offer are still written, so a reader finds the name with an empty
  // text.
  object["EnCertSN"] = "";
  object["EnterpriseCode"] = "";
  object["EnterpriseIdentify"] = "";
  object["SecretkeyLength"] = "1024";
  object["UniqueIdentify"] = "";
  object["Issuser"] = Utf8OfWide(cert.GetIssuer(TRUE));
  object["KeyType"] = Utf8OfAnsi(keyTypeName);
  object["SequenceSubject"] = Utf8OfWide(cert.GetSubject(TRUE));
  object["UsbKeyAlgorithm"] = Utf8OfWide(cert.GetPublicKeyAlgorithm());
  object["oid"] = Utf8OfWide(cert.GetPublicKeyAlgorithmOid());
  object["UsbKeySerialNumber"] = Utf8OfAnsi(entry.device.serialNumber);
  object["keyName"] = Utf8OfAnsi(entry.device.label);
  return object;
}

// Compared with CertListObject it drops EnterpriseCode, EnterpriseIdentify and UniqueIdentify and
// adds certSub: 18 - 3 + 1 = 16. The order differs too, so the two cannot simply share one builder
// without changing the text.
boost::json::object ContainerCertObject(const KeyCertEntry& entry, const std::string& keyTypeName) {
  CCertificate& cert = *entry.certificate;
  std::string serial = Utf8OfWide(cert.GetSerialNumberHex(0));
  boost::json::object object;
  object["CertBase64"] = Utf8OfWide(cert.GetBase64());
  object["CertSN"] = serial;
  object["CertType"] = CertType(cert);
  object["ContainerName"] = Utf8OfAnsi(entry.device.containerName);
  object["EnCertSN"] = "";
  object["EndTime"] = Utf8OfWide(cert.GetNotAfterText());
  object["Issuser"] = Utf8OfWide(cert.GetIssuer(TRUE));
  object["KeyType"] = Utf8OfAnsi(keyTypeName);
  object["SecretkeyLength"] = "1024";
  object["SequenceSubject"] = Utf8OfWide(cert.GetSubject(TRUE));
  object["StartTime"] = Utf8OfWide(cert.GetNotBeforeText());
  object["UsbKeyAlgorithm"] = Utf8OfWide(cert.GetPublicKeyAlgorithm());
  object["UsbKeySerialNumber"] = Utf8OfAnsi(entry.device.serialNumber);
  object["certSub"] = serial;  // pages read the serial number under this name
  object["keyName"] = Utf8OfAnsi(entry.device.label);
  object["oid"] = Utf8OfWide(cert.GetPublicKeyAlgorithmOid());
  return object;
}

// Here the label is "KeyName", while the certificate objects call it "keyName"; JSON names are
// case-sensitive.
boost::json::object DeviceObject(const KeyDeviceInfo& device, const std::string& keyTypeName) {
  boost::json::object object;
  object["KeyName"] = Utf8OfAnsi(device.label);
  object["KeyType"] = Utf8OfAnsi(keyTypeName);
  object["UsbKeySerialNumber"] = Utf8OfAnsi(device.serialNumber);
  return object;
}

boost::json::object GroupObject(const ContainerGroup& group) {
  boost::json::object object;
  object["cspname"] = Utf8OfAnsi(group.cspName);
  object["keyType"] = Utf8OfAnsi(group.keyTypeName);
  object["UsbKeySerialNumber"] = Utf8OfAnsi(group.serialNumber);
  boost::json::array containers;
  for (const auto& container : group.containers) {
    boost::json::object item;
    item["ContainerName"] = Utf8OfAnsi(container.first);
    boost::json::array certs;
    // Entries without a certificate are skipped, which also meets the precondition of
    // ContainerCertObject. The container itself stays listed: two entries with one certificate
    // give one element, and none gives an empty certArray.
    for (const auto& entry : container.second)
      if (entry.HasCertificate()) certs.push_back(ContainerCertObject(entry, group.keyTypeName));
    // Moving avoids copying the Base64 texts; certs is created anew for each container, so its
    // emptied state does no harm.
    item["certArray"] = std::move(certs);
    containers.push_back(std::move(item));
  }
  object["containerArray"] = std::move(containers);
  return object;
}

std::string Serialize(const boost::json::value& value) { return boost::json::serialize(value); }

}  // namespace certactivex
