// CryptDecodeObject for the certificate extensions the suite reads.
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "crypt_internal.h"
#include "platform/crypt_object.h"

namespace platform_crypt {

namespace {

// Turns the DER value of a certificate extension into the matching Win32 structure, with its
// strings and arrays in the same block. CryptDecodeObject checks its arguments, maps the type to a
// Structure and hands a fresh FlatBuilder to Decode, which parses with OpenSSL and fills the
// builder through the Write helpers. Those helpers work with offsets into the block, and Point
// ties a pointer field to data added elsewhere in it. Parsed OpenSSL objects live only inside the
// decoding step; the finished block leaves through Emit.
enum class Structure { kUnknown, kDistPoints, kKeyUsage, kBasicConstraints2, kAltName, kEnhKeyUsage, kOctetString };

// A type is either a small integer cast to a pointer or an OID string. Values below 0x10000 are
// settled by the switch, default included, so strcmp never reads through one: 14 gives kKeyUsage,
// 1000 gives kUnknown. The caller must rule out null, which would count as the number 0.
Structure StructureOf(LPCSTR type) {
  uintptr_t number = reinterpret_cast<uintptr_t>(type);
  if (number < 0x10000) {
    switch (number) {
      case 35:
        return Structure::kDistPoints;
      case 14:
        return Structure::kKeyUsage;
      case 15:
        return Structure::kBasicConstraints2;
      case 12:
        return Structure::kAltName;
      case 36:
        return Structure::kEnhKeyUsage;
      case 25:
        return Structure::kOctetString;
      default:
        return Structure::kUnknown;
    }
  }
  static const struct {
    const char* oid;
    Structure structure;
  } kByOid[] = {{szOID_CRL_DIST_POINTS, Structure::kDistPoints},
                {szOID_KEY_USAGE, Structure::kKeyUsage},
                {szOID_BASIC_CONSTRAINTS2, Structure::kBasicConstraints2},
                {szOID_SUBJECT_ALT_NAME2, Structure::kAltName},
                {szOID_ISSUER_ALT_NAME2, Structure::kAltName},
                {szOID_ENHANCED_KEY_USAGE, Structure::kEnhKeyUsage},
                {szOID_SUBJECT_KEY_IDENTIFIER, Structure::kOctetString}};
  for (const auto& row : kByOid) {
    if (std::strcmp(row.oid, type) == 0) return row.structure;
  }
  return Structure::kUnknown;
}

// Fills the CRYPT_DATA_BLOB at blobOffset, which may lie inside a larger struct. The bytes are
// added first and the blob is looked up by offset afterwards, so no pointer into the block is held
// across the addition.
void WriteBlob(FlatBuilder& b, size_t blobOffset, const BYTE* data, size_t size) {
  size_t bytes = b.AddBytes(data, size);
  b.At<CRYPT_DATA_BLOB>(blobOffset)->cbData = static_cast<DWORD>(size);
  b.Point(blobOffset + offsetof(CRYPT_DATA_BLOB, pbData), bytes);
}

// Fills a CERT_ALT_NAME_INFO that the caller has reserved, either standing alone or embedded in a
// distribution point. A null or empty list returns early and leaves the struct as it was reserved.
void WriteAltNames(FlatBuilder& b, size_t infoOffset, const GENERAL_NAMES* names) {
  int count = names ? sk_GENERAL_NAME_num(names) : 0;
  if (count <= 0) return;
  // Reserving the whole array before adding strings keeps the entries contiguous, so entry i is
  // found at entries + i * sizeof(CERT_ALT_NAME_ENTRY).
  size_t entries = b.Reserve(sizeof(CERT_ALT_NAME_ENTRY) * static_cast<size_t>(count));
  b.At<CERT_ALT_NAME_INFO>(infoOffset)->cAltEntry = static_cast<DWORD>(count);
  b.Point(infoOffset + offsetof(CERT_ALT_NAME_INFO, rgAltEntry), entries);
  for (int i = 0; i < count; ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    size_t entry = entries + sizeof(CERT_ALT_NAME_ENTRY) * static_cast<size_t>(i);
    DWORD choice = 0;
    switch (name->type) {
      case GEN_EMAIL:
      case GEN_DNS:
      case GEN_URI: {
        choice = name->type == GEN_EMAIL ? CERT_ALT_NAME_RFC822_NAME
                                         : (name->type == GEN_DNS ? CERT_ALT_NAME_DNS_NAME : CERT_ALT_NAME_URL);
        const ASN1_IA5STRING* text = name->d.ia5;
        std::string ascii(reinterpret_cast<const char*>(text->data), static_cast<size_t>(text->length));
        size_t wide = b.AddWide(Utf8ToUtf16(ascii));
        // The e-mail, DNS and URL pointers share one union slot, so the offset of pwszURL serves
        // the three kinds; dwAltNameChoice tells the reader which one it holds.
        b.Point(entry + offsetof(CERT_ALT_NAME_ENTRY, pwszURL), wide);
        break;
      }
      case GEN_DIRNAME: {
        choice = CERT_ALT_NAME_DIRECTORY_NAME;
        const unsigned char* der = nullptr;
        size_t length = 0;
        // der is borrowed from the X509_NAME, so it must not be freed here and is valid only while
        // the parsed names exist.
        X509_NAME_get0_der(name->d.directoryName, &der, &length);
        WriteBlob(b, entry + offsetof(CERT_ALT_NAME_ENTRY, DirectoryName), der, length);
        break;
      }
      case GEN_IPADD:
        choice = CERT_ALT_NAME_IP_ADDRESS;
        WriteBlob(b, entry + offsetof(CERT_ALT_NAME_ENTRY, IPAddress), name->d.ip->data,
                  static_cast<size_t>(name->d.ip->length));
        break;
      case GEN_RID: {
        choice = CERT_ALT_NAME_REGISTERED_ID;
        size_t text = b.AddNarrow(ObjToText(name->d.rid));
        b.Point(entry + offsetof(CERT_ALT_NAME_ENTRY, pszRegisteredID), text);
        break;
      }
      case GEN_OTHERNAME: {
        choice = CERT_ALT_NAME_OTHER_NAME;
        // An other-name needs a second level: the entry points to a CERT_OTHER_NAME, which in turn
        // points to its OID text and value bytes.
        size_t other = b.Reserve(sizeof(CERT_OTHER_NAME));
        b.Point(entry + offsetof(CERT_ALT_NAME_ENTRY, pOtherName), other);
        size_t oid = b.AddNarrow(ObjToText(name->d.otherName->type_id));
        b.Point(other + offsetof(CERT_OTHER_NAME, pszObjId), oid);
        unsigned char* der = nullptr;
        // der starts null so that i2d_ASN1_TYPE allocates the buffer. I2dBytes takes the address
        // of der and therefore sees the pointer the encoder stored. The value keeps its own tag
        // and length, not just the contents.
        Bytes value = I2dBytes(i2d_ASN1_TYPE(name->d.otherName->value, &der), &der);
        WriteBlob(b, other + offsetof(CERT_OTHER_NAME, Value), value.data(), value.size());
        break;
      }
      default:
        choice = name->type == GEN_X400 ? CERT_ALT_NAME_X400_ADDRESS : CERT_ALT_NAME_EDI_PARTY_NAME;
        break;
    }
    b.At<CERT_ALT_NAME_ENTRY>(entry)->dwAltNameChoice = choice;
  }
}

// Absent or empty bits leave the CRYPT_BIT_BLOB as reserved, which covers a distribution point
// without reasons.
void WriteBits(FlatBuilder& b, size_t offset, const ASN1_BIT_STRING* bits) {
  if (!bits || bits->length <= 0) return;
  size_t data = b.AddBytes(bits->data, static_cast<size_t>(bits->length));
  auto* blob = b.At<CRYPT_BIT_BLOB>(offset);
  blob->cbData = static_cast<DWORD>(bits->length);
  // OpenSSL keeps the unused-bit count in the low three flag bits, meaningful only when
  // ASN1_STRING_FLAG_BITS_LEFT is set. The encoding 03 02 05 a0 gives cbData 1, the byte a0 and
  // cUnusedBits 5.
  blob->cUnusedBits = (bits->flags & ASN1_STRING_FLAG_BITS_LEFT) ? static_cast<DWORD>(bits->flags & 7) : 0;
  b.Point(offset + offsetof(CRYPT_BIT_BLOB, pbData), data);
}

bool DecodeDistPoints(const BYTE* data, DWORD size, FlatBuilder& b) {
  const unsigned char* p = data;
  CRL_DIST_POINTS* points = d2i_CRL_DIST_POINTS(nullptr, &p, static_cast<long>(size));
  if (!points) return false;
  size_t info = b.Reserve(sizeof(CRL_DIST_POINTS_INFO));
  int count = sk_DIST_POINT_num(points);
  if (count > 0) {
    size_t array = b.Reserve(sizeof(CRL_DIST_POINT) * static_cast<size_t>(count));
    b.At<CRL_DIST_POINTS_INFO>(info)->cDistPoint = static_cast<DWORD>(count);
    b.Point(info + offsetof(CRL_DIST_POINTS_INFO, rgDistPoint), array);
    for (int i = 0; i < count; ++i) {
      const DIST_POINT* point = sk_DIST_POINT_value(points, i);
      size_t entry = array + sizeof(CRL_DIST_POINT) * static_cast<size_t>(i);
      size_t nameOffset = entry + offsetof(CRL_DIST_POINT, DistPointName);
      if (point->distpoint) {
        // Type 0 is the fullName choice, the only one whose union member is a GENERAL_NAMES list;
        // reading fullname for the other type would misinterpret the union.
        bool full = point->distpoint->type == 0;
        b.At<CRL_DIST_POINT_NAME>(nameOffset)->dwDistPointNameChoice =
            full ? CRL_DIST_POINT_FULL_NAME : CRL_DIST_POINT_ISSUER_RDN_NAME;
        if (full) {
          WriteAltNames(b, nameOffset + offsetof(CRL_DIST_POINT_NAME, FullName), point->distpoint->name.fullname);
        }
      }
      WriteBits(b, entry + offsetof(CRL_DIST_POINT, ReasonFlags), point->reasons);
      WriteAltNames(b, entry + offsetof(CRL_DIST_POINT, CRLIssuer), point->CRLissuer);
    }
  }
  CRL_DIST_POINTS_free(points);
  return true;
}

// Returns false only when OpenSSL can't parse the input. Each supported case reserves its
// top-level struct before adding what that struct points to, and frees the parsed object once its
// contents have been written.
bool Decode(Structure structure, const BYTE* data, DWORD size, FlatBuilder& b) {
  // The d2i functions advance the pointer they are given, so they get a copy and data keeps its
  // start.
  const unsigned char* p = data;
  switch (structure) {
    case Structure::kDistPoints:
      return DecodeDistPoints(data, size, b);
    case Structure::kKeyUsage: {
      ASN1_BIT_STRING* bits = d2i_ASN1_BIT_STRING(nullptr, &p, static_cast<long>(size));
      if (!bits) return false;
      WriteBits(b, b.Reserve(sizeof(CRYPT_BIT_BLOB)), bits);
      ASN1_BIT_STRING_free(bits);
      return true;
    }
    case Structure::kBasicConstraints2: {
      BASIC_CONSTRAINTS* bc = d2i_BASIC_CONSTRAINTS(nullptr, &p, static_cast<long>(size));
      if (!bc) return false;
      auto* info = b.At<CERT_BASIC_CONSTRAINTS2_INFO>(b.Reserve(sizeof(CERT_BASIC_CONSTRAINTS2_INFO)));
      info->fCA = bc->ca ? TRUE : FALSE;
      // The flag separates a limit of zero from no limit, since dwPathLenConstraint is 0 in both:
      // a pathlen of 0 gives TRUE and 0, an absent one FALSE and 0.
      info->fPathLenConstraint = bc->pathlen ? TRUE : FALSE;
      info->dwPathLenConstraint = bc->pathlen ? static_cast<DWORD>(ASN1_INTEGER_get(bc->pathlen)) : 0;
      BASIC_CONSTRAINTS_free(bc);
      return true;
    }
    case Structure::kAltName: {
      GENERAL_NAMES* names = d2i_GENERAL_NAMES(nullptr, &p, static_cast<long>(size));
      if (!names) return false;
      WriteAltNames(b, b.Reserve(sizeof(CERT_ALT_NAME_INFO)), names);
      GENERAL_NAMES_free(names);
      return true;
    }
    case Structure::kEnhKeyUsage: {
      EXTENDED_KEY_USAGE* eku = d2i_EXTENDED_KEY_USAGE(nullptr, &p, static_cast<long>(size));
      if (!eku) return false;
      size_t info = b.Reserve(sizeof(CERT_ENHKEY_USAGE));
      int count = sk_ASN1_OBJECT_num(eku);
      if (count > 0) {
        // rgpszUsageIdentifier is an array of string pointers, so there are two links to make: the
        // struct to the array, then slot i to its own OID text.
        size_t array = b.Reserve(sizeof(LPSTR) * static_cast<size_t>(count));
        b.At<CERT_ENHKEY_USAGE>(info)->cUsageIdentifier = static_cast<DWORD>(count);
        b.Point(info + offsetof(CERT_ENHKEY_USAGE, rgpszUsageIdentifier), array);
        for (int i = 0; i < count; ++i) {
          size_t text = b.AddNarrow(ObjToText(sk_ASN1_OBJECT_value(eku, i)));
          b.Point(array + sizeof(LPSTR) * static_cast<size_t>(i), text);
        }
      }
      EXTENDED_KEY_USAGE_free(eku);
      return true;
    }
    case Structure::kOctetString: {
      ASN1_OCTET_STRING* octets = d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<long>(size));
      if (!octets) return false;
      WriteBlob(b, b.Reserve(sizeof(CRYPT_DATA_BLOB)), octets->data, static_cast<size_t>(octets->length));
      ASN1_OCTET_STRING_free(octets);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

}  // namespace platform_crypt

using namespace platform_crypt;

// Checks run from arguments to type to input, so an unsupported type reports ERROR_FILE_NOT_FOUND
// even when the input is empty. pvStructInfo is not examined here but passed on to Emit with the
// size pointer.
BOOL CryptDecodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded, DWORD cbEncoded,
                       DWORD dwFlags, void* pvStructInfo, DWORD* pcbStructInfo) {
  (void)dwFlags;
  if (!(dwCertEncodingType & X509_ASN_ENCODING) || !lpszStructType || !pcbStructInfo) return Fail(E_INVALIDARG);
  Structure structure = StructureOf(lpszStructType);
  if (structure == Structure::kUnknown) return Fail(ERROR_FILE_NOT_FOUND);
  if (!pbEncoded || cbEncoded == 0) return Fail(CRYPT_E_ASN1_EOD);
  FlatBuilder block;
  if (!Decode(structure, pbEncoded, cbEncoded, block)) {
    // A failed parse leaves entries in OpenSSL's per-thread error queue, where a later, unrelated
    // error check could pick them up.
    ERR_clear_error();
    // Only two codes reach the caller: input that DerErrorFor reports as ending early stays
    // CRYPT_E_ASN1_EOD, and any other parse failure becomes CRYPT_E_ASN1_BADTAG.
    return Fail(DerErrorFor(pbEncoded, cbEncoded) == CRYPT_E_ASN1_EOD ? CRYPT_E_ASN1_EOD : CRYPT_E_ASN1_BADTAG);
  }
  return block.Emit(pvStructInfo, pcbStructInfo);
}
