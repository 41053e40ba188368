// Certificate identifiers of PKCS #7 signers and recipients: issuer and serial number, or a subject
// key identifier carried as a one-attribute issuer name (szOID_KEYID_RDN), as CryptoAPI hands them out.
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include "crypt_internal.h"

namespace platform_crypt {

namespace {

// Describes a signer or recipient in one CERT_INFO, whichever way the message identifies it. A key
// identifier is wrapped in a synthetic name, and reading it back rebuilds that name to check it.
// CertId::Set fills the structure from message fields, and MatchesCertId tells the two forms apart
// when it compares a certificate with it.
const BYTE kKeyIdRdnOid[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0A, 0x07, 0x01};  // 1.3.6.1.4.1.311.10.7.1

Bytes Tlv(BYTE tag, const Bytes& content) {
  Bytes out{tag};
  size_t length = content.size();
  if (length < 0x80) {
    out.push_back(static_cast<BYTE>(length));
  } else {
    Bytes digits;
    for (; length; length >>= 8) digits.insert(digits.begin(), static_cast<BYTE>(length & 0xFF));
    out.push_back(static_cast<BYTE>(0x80 | digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

Bytes KeyIdName(const Bytes& keyId) {
  Bytes oid = Tlv(0x06, Bytes(std::begin(kKeyIdRdnOid), std::end(kKeyIdRdnOid)));
  // From the inside out: OID and OCTET STRING in a SEQUENCE, a SET and the outer SEQUENCE. A
  // 20-byte key identifier gives 12 + 22 bytes of content and, with three 2-byte headers, 40 in
  // all.
  return Tlv(0x30, Tlv(0x31, Tlv(0x30, Concat(oid, Tlv(0x04, keyId)))));
}

bool KeyIdOfName(const CERT_NAME_BLOB& name, Bytes* keyId) {
  if (!name.pbData || name.cbData < 2) return false;
  const BYTE* begin = name.pbData;
  const BYTE* end = begin + name.cbData;
  const BYTE* oid = std::search(begin, end, std::begin(kKeyIdRdnOid), std::end(kKeyIdRdnOid));
  if (oid == end) return false;
  const BYTE* value = oid + sizeof(kKeyIdRdnOid);
  size_t length = DerElementLength(value, static_cast<size_t>(end - value));
  if (length == 0 || value[0] != 0x04) return false;
  // Tag and first length byte, plus the long-form length bytes if there are some: 04 14 gives 2,
  // 04 81 C8 gives 3.
  size_t header = 2 + ((value[1] & 0x80) ? (value[1] & 0x7F) : 0);
  Bytes candidate(value + header, value + length);
  // The search can hit the OID bytes anywhere in an ordinary name, so the candidate counts only if
  // rebuilding the name gives the input exactly.
  if (KeyIdName(candidate) != Bytes(begin, end)) return false;
  *keyId = candidate;
  return true;
}

Bytes CertKeyIdentifier(const CertData& cert) {
  const ASN1_OCTET_STRING* extension = X509_get0_subject_key_id(cert.x509);
  if (extension) return Bytes(extension->data, extension->data + extension->length);
  // No extension: the SHA-1 of the public key bits.
  const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert.x509);
  if (!bits) return Bytes();
  Bytes digest(SHA_DIGEST_LENGTH);
  SHA1(bits->data, static_cast<size_t>(bits->length), digest.data());
  return digest;
}

bool MatchesCertId(const CertData& cert, const CERT_INFO& id) {
  Bytes keyId;
  // The key-identifier form is tried first because its Issuer is not a real issuer name and could
  // not match one.
  if (KeyIdOfName(id.Issuer, &keyId)) return CertKeyIdentifier(cert) == keyId;
  return CertCompareCertificate(X509_ASN_ENCODING, const_cast<CERT_INFO*>(&cert.info), const_cast<CERT_INFO*>(&id));
}

bool CertId::Set(const ASN1_OCTET_STRING* keyId, const X509_NAME* issuerName, const ASN1_INTEGER* serialNumber) {
  if (keyId) {
    issuer = KeyIdName(Bytes(keyId->data, keyId->data + keyId->length));
    serial.clear();
  } else if (issuerName && serialNumber) {
    const unsigned char* der = nullptr;
    size_t derLength = 0;
    X509_NAME_get0_der(const_cast<X509_NAME*>(issuerName), &der, &derLength);
    issuer.assign(der, der + derLength);
    serial = IntegerLittleEndian(serialNumber);
  } else {
    return false;
  }
  // info borrows the buffers of issuer and serial, so it is rebuilt after both are set; the false
  // return above leaves all three unchanged.
  info = CERT_INFO{};
  info.Issuer = {static_cast<DWORD>(issuer.size()), issuer.data()};
  info.SerialNumber = {static_cast<DWORD>(serial.size()), serial.data()};
  return true;
}

}  // namespace platform_crypt
