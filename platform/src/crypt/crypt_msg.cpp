// PKCS #7 signed and enveloped messages over the OpenSSL CMS implementation.
#include <openssl/cms.h>
#include <openssl/err.h>

#include "crypt_internal.h"
#include "platform/crypt_msg.h"
#include "platform/crypt_store.h"

namespace platform_crypt {

namespace {

// Signs, verifies, encrypts and decrypts PKCS #7 messages by translating CryptoAPI calls into
// OpenSSL CMS operations. Incoming messages are decoded by one routine and checked for the
// expected type before use. Verification finds the signer's certificate through a callback or
// among those in the message, then checks signature and content; decryption first opens the
// content key with a recipient's private key and then decrypts with the key now held in the
// message. Certificates cross between the two libraries as counted references taken under the
// global lock. Results leave through the two-call size protocol, and certificates handed out
// belong to the caller.
struct CmsPtr {
  CMS_ContentInfo* cms = nullptr;
  ~CmsPtr() { CMS_ContentInfo_free(cms); }
};

// Frees a single BIO, not a chain, so chains built on top of it must be taken down separately.
struct BioPtr {
  BIO* bio = nullptr;
  ~BioPtr() { BIO_free(bio); }
};

// Bytes that the nested length fields of a signed message can grow by when its signature grows.
const size_t kLengthGrowth = 16;

// The decoded message, or null with the ASN.1 error set.
CMS_ContentInfo* ParseMessage(const BYTE* data, DWORD size) {
  // Only the first complete element is decoded, so bytes after the message are tolerated. A length
  // of 0 means truncated or malformed, and decoding is skipped.
  size_t length = BerElementLength(data, size);
  const unsigned char* p = data;
  CMS_ContentInfo* cms = length ? d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(length)) : nullptr;
  // Failures are reported through the last error alone, so OpenSSL's queue is emptied.
  ERR_clear_error();
  if (!cms) SetLastError(DerErrorFor(data, size));
  return cms;
}

// Copies the contents of a memory BIO, so the result outlives it.
Bytes BioBytes(BIO* bio) {
  BUF_MEM* mem = nullptr;
  BIO_get_mem_ptr(bio, &mem);
  return mem ? Bytes(mem->data, mem->data + mem->length) : Bytes();
}

// Returns a new reference to the certificate behind a context, to be freed with X509_free, or null
// for an unknown context. The reference is taken under the lock, so the certificate stays valid
// even if the context is released by another thread afterwards.
X509* X509Of(PCCERT_CONTEXT cert) {
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  CertCtx* context = LookupCert(cert);
  if (!context) return nullptr;
  X509_up_ref(context->data->x509);
  return context->data->x509;
}

// Maps an algorithm identifier to a cipher. The returned pointer and owned are the same object,
// which the caller frees once; both are null for an identifier that is not in the table.
const EVP_CIPHER* FetchCipher(const char* oid, EVP_CIPHER** owned) {
  static const struct {
    const char* oid;
    const char* name;
    bool legacy;
  } kCiphers[] = {
      {szOID_RSA_RC4, "RC4", true},
      {szOID_RSA_RC2CBC, "RC2-CBC", true},
      {"1.3.14.3.2.7", "DES-CBC", true},
      {szOID_RSA_DES_EDE3_CBC, "DES-EDE3-CBC", false},
      {szOID_NIST_AES128_CBC, "AES-128-CBC", false},
      {szOID_NIST_AES192_CBC, "AES-192-CBC", false},
      {szOID_NIST_AES256_CBC, "AES-256-CBC", false},
      {"1.2.156.10197.1.104", "SM4-CBC", false},
  };
  *owned = nullptr;
  if (!oid) return nullptr;
  for (const auto& row : kCiphers) {
    if (std::strcmp(row.oid, oid) != 0) continue;
    // The older ciphers live in OpenSSL's legacy provider, so it must be loaded before the fetch
    // or the fetch finds nothing.
    if (row.legacy) EnsureLegacyProvider();
    *owned = EVP_CIPHER_fetch(nullptr, row.name, nullptr);
    return *owned;
  }
  return nullptr;
}

// Takes down the filter BIOs that CMS_dataInit put in front of the content. The caller's own
// content BIO is stop and survives; with a null stop the whole chain is freed.
void FreeUpTo(BIO* chain, BIO* stop) {
  while (chain && chain != stop) {
    BIO* next = BIO_pop(chain);
    BIO_free(chain);
    chain = next;
  }
}

// Checks one signer against content (null: the content the message carries).
DWORD VerifySigner(CMS_ContentInfo* cms, CMS_SignerInfo* signer, X509* cert, BIO* content) {
  // The signer needs its certificate attached before either check below, because the public key
  // comes from there.
  CMS_SignerInfo_set1_signer_cert(signer, cert);
  DWORD result = 0;
  // With signed attributes, the signature covers the attributes and not the content directly, so
  // it is checked first. A count below zero means there are none; the signature is then checked
  // against the content further down.
  if (CMS_signed_get_attr_count(signer) >= 0 && CMS_SignerInfo_verify(signer) != 1) result = NTE_BAD_SIGNATURE;
  BIO* chain = result ? nullptr : CMS_dataInit(cms, content);
  if (!result && !chain) result = NTE_BAD_SIGNATURE;
  if (chain) {
    char buffer[4096];
    // The data read is discarded: reading is what feeds the content through the digest filters
    // that the next check uses.
    while (BIO_read(chain, buffer, sizeof(buffer)) > 0) {
    }
    int ok = CMS_SignerInfo_verify_content(signer, chain);
    // With attributes the signature has already passed, so a failure here means the content does
    // not match the digest in them. Without attributes the signature itself covers the content and
    // is what failed.
    if (ok != 1) result = CMS_signed_get_attr_count(signer) >= 0 ? CRYPT_E_HASH_VALUE : NTE_BAD_SIGNATURE;
    FreeUpTo(chain, content);
  }
  ERR_clear_error();
  return result;
}

// Finds the certificate for the signer's identifier; the caller releases the context. Null means
// the identifier is unusable or nothing matched.
PCCERT_CONTEXT SignerCertificate(PCRYPT_VERIFY_MESSAGE_PARA para, CMS_SignerInfo* signer, HCERTSTORE store) {
  ASN1_OCTET_STRING* keyId = nullptr;
  X509_NAME* issuer = nullptr;
  ASN1_INTEGER* serial = nullptr;
  CertId id;
  if (CMS_SignerInfo_get0_signer_id(signer, &keyId, &issuer, &serial) != 1 || !id.Set(keyId, issuer, serial)) {
    return nullptr;
  }
  // A caller's callback replaces the built-in search completely: when it returns null, the store
  // is not searched as a fallback. The identifier it receives points into id and is valid only
  // during the call.
  if (para->pfnGetSignerCertificate) {
    return para->pfnGetSignerCertificate(para->pvGetArg, para->dwMsgAndCertEncodingType, &id.info, store);
  }
  return CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT, &id.info, nullptr);
}

// Common path for attached and detached signatures. A null content means the content inside the
// message is checked. On success the signer's certificate goes to signerOut when given; on failure
// neither output is written.
BOOL VerifySignature(PCRYPT_VERIFY_MESSAGE_PARA para, DWORD index, const BYTE* blob, DWORD size, BIO* content,
                     Bytes* carried, PCCERT_CONTEXT* signerOut) {
  if (!para || para->cbSize < sizeof(CRYPT_VERIFY_MESSAGE_PARA) || !blob) return Fail(E_INVALIDARG);
  CmsPtr message;
  message.cms = ParseMessage(blob, size);
  if (!message.cms) return FALSE;
  // Signed data is required before the signer list is read.
  if (OBJ_obj2nid(CMS_get0_type(message.cms)) != NID_pkcs7_signed) return Fail(CRYPT_E_UNEXPECTED_MSG_TYPE);
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(message.cms);
  if (index >= static_cast<DWORD>(sk_CMS_SignerInfo_num(signers))) return Fail(CRYPT_E_NO_SIGNER);
  CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, static_cast<int>(index));
  // Decodes the message again to build a temporary store of its certificates, which the signer
  // search uses.
  HCERTSTORE store = CryptGetMessageCertificates(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, blob, size);
  if (!store) return FALSE;
  PCCERT_CONTEXT cert = SignerCertificate(para, signer, store);
  // The store is needed only for the search; the certificate found has its own reference and
  // outlives it.
  CertCloseStore(store, 0);
  if (!cert) return Fail(CRYPT_E_NOT_FOUND);
  X509* x509 = X509Of(cert);
  // X509Of gives null when a callback returned something that is not a known context, which counts
  // as a bad argument.
  DWORD error = x509 ? VerifySigner(message.cms, signer, x509, content) : E_INVALIDARG;
  X509_free(x509);
  if (error) {
    CertFreeCertificateContext(cert);
    return Fail(error);
  }
  // The content is copied out only after the checks have passed. A message without embedded
  // content leaves carried as it was.
  if (carried) {
    ASN1_OCTET_STRING** octets = CMS_get0_content(message.cms);
    if (octets && *octets) carried->assign((*octets)->data, (*octets)->data + (*octets)->length);
  }
  if (signerOut) {
    *signerOut = cert;
  } else {
    CertFreeCertificateContext(cert);
  }
  return TRUE;
}

// Opens the content key of one recipient with key. OpenSSL's own CMS_decrypt hides a failed key
// transport behind a random content key; here it is a failure.
bool OpenContentKey(CMS_ContentInfo* cms, CMS_RecipientInfo* info, EVP_PKEY* key) {
  // CMS_RecipientInfo_set0_pkey takes over a reference, so one is added for it. Setting null
  // afterwards drops that reference and leaves the caller's untouched, while an opened content key
  // remains in the message.
  EVP_PKEY_up_ref(key);
  CMS_RecipientInfo_set0_pkey(info, key);
  bool ok = CMS_RecipientInfo_decrypt(cms, info) == 1;
  CMS_RecipientInfo_set0_pkey(info, nullptr);
  ERR_clear_error();
  return ok;
}

// Finds a recipient whose certificate in the stores has a key that opens the content key; 0 and
// the certificate, CRYPT_E_NO_DECRYPT_CERT when no certificate with a key is found, NTE_BAD_DATA when
// none of the keys found opens it.
DWORD OpenEnvelope(CMS_ContentInfo* cms, PCRYPT_DECRYPT_MESSAGE_PARA para, PCCERT_CONTEXT* recipient) {
  // Envelopes may use RC2 or RC4, which need the legacy provider.
  EnsureLegacyProvider();
  STACK_OF(CMS_RecipientInfo)* infos = CMS_get0_RecipientInfos(cms);
  bool keyFound = false;
  for (int i = 0; i < sk_CMS_RecipientInfo_num(infos); ++i) {
    CMS_RecipientInfo* info = sk_CMS_RecipientInfo_value(infos, i);
    // Only recipients by key transport are tried; key agreement and other kinds are skipped.
    if (CMS_RecipientInfo_type(info) != CMS_RECIPINFO_TRANS) continue;
    ASN1_OCTET_STRING* keyId = nullptr;
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    CertId id;
    if (CMS_RecipientInfo_ktri_get0_signer_id(info, &keyId, &issuer, &serial) != 1 || !id.Set(keyId, issuer, serial)) {
      continue;
    }
    for (DWORD s = 0; s < para->cCertStore; ++s) {
      PCCERT_CONTEXT found = nullptr;
      // Passing found back continues the search after it and releases it, so the loop must not
      // free it itself. Several certificates can match one identifier, for example when only one
      // of them has a private key.
      while ((found = CertFindCertificateInStore(para->rghCertStore[s], X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT,
                                                 &id.info, found)) != nullptr) {
        EVP_PKEY* key = CertPrivateKey(found, nullptr);
        // A certificate without a usable private key does not end the search.
        if (!key) continue;
        keyFound = true;
        bool opened = OpenContentKey(cms, info, key);
        EVP_PKEY_free(key);
        if (opened) {
          *recipient = found;
          // The context is still referenced here and now belongs to the caller.
          return 0;
        }
      }
    }
  }
  return keyFound ? NTE_BAD_DATA : CRYPT_E_NO_DECRYPT_CERT;
}

}  // namespace

StoreImpl* StoreFromPkcs7(const BYTE* data, DWORD size) {
  CmsPtr message;
  message.cms = ParseMessage(data, size);
  if (!message.cms) return nullptr;
  // Other message types are refused even though some of them could carry certificates.
  if (OBJ_obj2nid(CMS_get0_type(message.cms)) != NID_pkcs7_signed) {
    return FailWith<StoreImpl*>(CRYPT_E_INVALID_MSG_TYPE, nullptr);
  }
  // These lists hold their own references and are freed below. Either may be null when the message
  // has no such entries; the loops then do not run.
  STACK_OF(X509)* certs = CMS_get1_certs(message.cms);
  STACK_OF(X509_CRL)* crls = CMS_get1_crls(message.cms);
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  StoreImpl* store = NewMemoryStore();
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    unsigned char* der = nullptr;
    // Re-encoded to DER so that the store's contexts are built by the same parser as other
    // certificates. I2dBytes receives the address of der, so it sees the buffer whichever argument
    // is evaluated first.
    Bytes encoded = I2dBytes(i2d_X509(sk_X509_value(certs, i), &der), &der);
    DWORD error = 0;
    auto parsed = ParseCertificate(encoded.data(), static_cast<DWORD>(encoded.size()), &error);
    // An entry that cannot be parsed is left out; the rest of the message still yields a store.
    if (parsed) NewCertCtx(parsed, store);
  }
  for (int i = 0; i < sk_X509_CRL_num(crls); ++i) {
    unsigned char* der = nullptr;
    Bytes encoded = I2dBytes(i2d_X509_CRL(sk_X509_CRL_value(crls, i), &der), &der);
    DWORD error = 0;
    auto parsed = ParseCrl(encoded.data(), static_cast<DWORD>(encoded.size()), &error);
    if (parsed) NewCrlCtx(parsed, store);
  }
  sk_X509_pop_free(certs, X509_free);
  sk_X509_CRL_pop_free(crls, X509_CRL_free);
  return store;
}

}  // namespace platform_crypt

using namespace platform_crypt;

HCERTSTORE CryptGetMessageCertificates(DWORD dwMsgAndCertEncodingType, HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags,
                                       const BYTE* pbSignedBlob, DWORD cbSignedBlob) {
  (void)dwMsgAndCertEncodingType;
  (void)hCryptProv;
  (void)dwFlags;
  // Empty input is reported as a bad argument, not as a decoding error.
  if (!pbSignedBlob || cbSignedBlob == 0) return FailWith<HCERTSTORE>(E_INVALIDARG, nullptr);
  return StoreFromPkcs7(pbSignedBlob, cbSignedBlob);
}

BOOL CryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA pSignPara, BOOL fDetachedSignature, DWORD cToBeSigned,
                      const BYTE* rgpbToBeSigned[], DWORD rgcbToBeSigned[], BYTE* pbSignedBlob,
                      DWORD* pcbSignedBlob) {
  // The size check asks only for the fields before dwFlags, so callers with a shorter structure
  // are accepted.
  if (!pSignPara || pSignPara->cbSize < offsetof(CRYPT_SIGN_MESSAGE_PARA, dwFlags) || !pcbSignedBlob ||
      !pSignPara->pSigningCert) {
    return Fail(E_INVALIDARG);
  }
  // Several pieces are accepted only for a detached signature; an attached one takes a single
  // piece.
  if (cToBeSigned > 1 && !fDetachedSignature) return Fail(E_INVALIDARG);
  if (cToBeSigned && (!rgpbToBeSigned || !rgcbToBeSigned)) return Fail(E_INVALIDARG);
  ASN1_OBJECT* hashObj = pSignPara->HashAlgorithm.pszObjId ? OBJ_txt2obj(pSignPara->HashAlgorithm.pszObjId, 1) : nullptr;
  // The identifier must be in dotted form; names are not looked up.
  const EVP_MD* md = hashObj ? EVP_get_digestbyobj(hashObj) : nullptr;
  ASN1_OBJECT_free(hashObj);
  if (!md) return Fail(CRYPT_E_UNKNOWN_ALGO);
  EVP_PKEY* key = CertPrivateKey(pSignPara->pSigningCert, nullptr);
  if (!key) return FALSE;  // CRYPT_E_NO_KEY_PROPERTY, or why the key's container could not be opened
  X509* signerCert = X509Of(pSignPara->pSigningCert);
  Bytes content;
  // The pieces are signed as one run of bytes: "ab" and "c" give the same content as "abc". Pieces
  // that are null or empty add nothing.
  for (DWORD i = 0; i < cToBeSigned; ++i) {
    if (rgcbToBeSigned[i] && rgpbToBeSigned[i]) {
      content.insert(content.end(), rgpbToBeSigned[i], rgpbToBeSigned[i] + rgcbToBeSigned[i]);
    }
  }
  // CMS_PARTIAL postpones the signature until CMS_final, which leaves room to add the signer,
  // attributes, certificates and CRLs. CMS_BINARY prevents line-end conversion, which would change
  // the bytes signed. CMS_NOCERTS keeps the signer's certificate out unless the caller lists it.
  unsigned int flags = CMS_PARTIAL | CMS_BINARY | CMS_NOCERTS | CMS_NOSMIMECAP;
  if (fDetachedSignature) flags |= CMS_DETACHED;
  CmsPtr message;
  message.cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
  // Without attributes from the caller the signature covers the content directly. With at least
  // one, OpenSSL also adds its standard ones, among them the content digest.
  unsigned int signerFlags = CMS_NOCERTS | CMS_NOSMIMECAP | (pSignPara->cAuthAttr ? 0 : CMS_NOATTR);
  // OpenSSL 3.0 has no SM2 signing of CMS messages.
  bool usable = !EVP_PKEY_is_a(key, "SM2");
  CMS_SignerInfo* signer =
      message.cms && usable ? CMS_add1_signer(message.cms, signerCert, key, md, signerFlags) : nullptr;
  // A refused signer points to the key or digest; once a signer exists, later failures are
  // reported as NTE_FAIL.
  DWORD failure = signer ? NTE_FAIL : NTE_BAD_ALGID;
  bool ok = signer != nullptr;
  for (DWORD i = 0; ok && i < pSignPara->cAuthAttr; ++i) {
    const CRYPT_ATTRIBUTE& attr = pSignPara->rgAuthAttr[i];
    for (DWORD v = 0; ok && v < attr.cValue; ++v) {
      const unsigned char* p = attr.rgValue[v].pbData;
      ASN1_TYPE* value = d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(attr.rgValue[v].cbData));
      ASN1_OBJECT* obj = OBJ_txt2obj(attr.pszObjId, 1);
      // The length of -1 tells OpenSSL that the data is an already decoded ASN.1 value. It makes
      // its own copy, so both objects are freed right after.
      ok = value && obj &&
           CMS_signed_add1_attr_by_OBJ(signer, obj, ASN1_TYPE_get(value),
                                       ASN1_TYPE_get(value) == V_ASN1_SEQUENCE || ASN1_TYPE_get(value) == V_ASN1_SET
                                           ? static_cast<const void*>(value->value.sequence)
                                           : static_cast<const void*>(value->value.ptr),
                                       -1) == 1;
      ASN1_TYPE_free(value);
      ASN1_OBJECT_free(obj);
    }
  }
  for (DWORD i = 0; ok && i < pSignPara->cMsgCert; ++i) {
    X509* extra = X509Of(pSignPara->rgpMsgCert[i]);
    // The message takes its own reference, so the one from X509Of is released in either case.
    ok = extra && CMS_add1_cert(message.cms, extra) == 1;
    X509_free(extra);
  }
  for (DWORD i = 0; ok && i < pSignPara->cMsgCrl; ++i) {
    // The CRL is used directly from its context without a reference, so the lock is held until the
    // message has taken its own.
    std::lock_guard<std::recursive_mutex> lock(GlobalLock());
    CrlCtx* crl = LookupCrl(pSignPara->rgpMsgCrl[i]);
    ok = crl && CMS_add1_crl(message.cms, crl->data->crl) == 1;
  }
  BioPtr in, out;
  in.bio = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  out.bio = BIO_new(BIO_s_mem());
  // The digest and signature are computed here, so everything covered by the signature must be in
  // place before this call.
  ok = ok && CMS_final(message.cms, in.bio, nullptr, flags) == 1 && i2d_CMS_bio(out.bio, message.cms) == 1;
  // An ECDSA or DSA signature varies in length: the size query answers room for the longest one.
  size_t slack = EVP_PKEY_is_a(key, "RSA") ? 0 : static_cast<size_t>(EVP_PKEY_get_size(key)) + kLengthGrowth;
  X509_free(signerCert);
  EVP_PKEY_free(key);
  ERR_clear_error();
  if (!ok) return Fail(failure);
  Bytes encoded = BioBytes(out.bio);
  // Every call signs again, and the next signature can be longer than this one. For a 256-bit EC
  // key the longest signature is 72 bytes, so 72 + 16 = 88 bytes are added to the answer; RSA
  // needs no reserve.
  if (!pbSignedBlob) return CopyOut(nullptr, encoded.size() + slack, nullptr, pcbSignedBlob);
  return CopyOut(encoded.data(), encoded.size(), pbSignedBlob, pcbSignedBlob);
}

BOOL CryptVerifyMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA pVerifyPara, DWORD dwSignerIndex,
                                 const BYTE* pbSignedBlob, DWORD cbSignedBlob, BYTE* pbDecoded, DWORD* pcbDecoded,
                                 PCCERT_CONTEXT* ppSignerCert) {
  if (ppSignerCert) *ppSignerCert = nullptr;
  Bytes content;
  PCCERT_CONTEXT signer = nullptr;
  // The content is verified before any of it, or even its size, is given out, so a size query does
  // the full check too.
  if (!VerifySignature(pVerifyPara, dwSignerIndex, pbSignedBlob, cbSignedBlob, nullptr, &content, &signer)) {
    if (pcbDecoded) *pcbDecoded = 0;
    return FALSE;
  }
  // A short buffer fails the call although the signature is good; the signer is then released and
  // ppSignerCert stays null.
  if (pcbDecoded && !CopyOut(content.data(), content.size(), pbDecoded, pcbDecoded)) {
    CertFreeCertificateContext(signer);
    return FALSE;
  }
  if (ppSignerCert) {
    *ppSignerCert = signer;
  } else {
    CertFreeCertificateContext(signer);
  }
  return TRUE;
}

BOOL CryptVerifyDetachedMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA pVerifyPara, DWORD dwSignerIndex,
                                         const BYTE* pbDetachedSignBlob, DWORD cbDetachedSignBlob,
                                         DWORD cToBeSigned, const BYTE* rgpbToBeSigned[], DWORD rgcbToBeSigned[],
                                         PCCERT_CONTEXT* ppSignerCert) {
  if (ppSignerCert) *ppSignerCert = nullptr;
  if (cToBeSigned && (!rgpbToBeSigned || !rgcbToBeSigned)) return Fail(E_INVALIDARG);
  Bytes content;
  // The pieces are joined in order as in CryptSignMessage, so the caller may split the content
  // differently than the signer did.
  for (DWORD i = 0; i < cToBeSigned; ++i) {
    if (rgpbToBeSigned[i]) content.insert(content.end(), rgpbToBeSigned[i], rgpbToBeSigned[i] + rgcbToBeSigned[i]);
  }
  BioPtr in;
  // The BIO reads straight from content without copying, so content must stay unchanged until
  // verification ends.
  in.bio = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  return VerifySignature(pVerifyPara, dwSignerIndex, pbDetachedSignBlob, cbDetachedSignBlob, in.bio, nullptr,
                         ppSignerCert);
}

// Returns -1 with the last error set on failure. Zero is a valid answer: a signed message may
// carry only certificates.
LONG CryptGetMessageSignerCount(DWORD dwMsgEncodingType, const BYTE* pbSignedBlob, DWORD cbSignedBlob) {
  (void)dwMsgEncodingType;
  CmsPtr message;
  message.cms = ParseMessage(pbSignedBlob, cbSignedBlob);
  if (!message.cms) return -1;
  if (OBJ_obj2nid(CMS_get0_type(message.cms)) != NID_pkcs7_signed) return FailWith<LONG>(CRYPT_E_INVALID_MSG_TYPE, -1);
  return sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(message.cms));
}

BOOL CryptEncryptMessage(PCRYPT_ENCRYPT_MESSAGE_PARA pEncryptPara, DWORD cRecipientCert,
                         PCCERT_CONTEXT rgpRecipientCert[], const BYTE* pbToBeEncrypted, DWORD cbToBeEncrypted,
                         BYTE* pbEncryptedBlob, DWORD* pcbEncryptedBlob) {
  if (!pEncryptPara || pEncryptPara->cbSize < offsetof(CRYPT_ENCRYPT_MESSAGE_PARA, dwFlags) || !pcbEncryptedBlob ||
      (cRecipientCert && !rgpRecipientCert) || (cbToBeEncrypted && !pbToBeEncrypted)) {
    return Fail(E_INVALIDARG);
  }
  EVP_CIPHER* cipher = nullptr;
  // The result is taken through cipher, which is the reference freed below.
  FetchCipher(pEncryptPara->ContentEncryptionAlgorithm.pszObjId, &cipher);
  if (!cipher) return Fail(CRYPT_E_UNKNOWN_ALGO);
  STACK_OF(X509)* recipients = sk_X509_new_null();
  bool ok = true;
  // One unknown recipient fails the whole call; no message is made for the remaining ones.
  for (DWORD i = 0; i < cRecipientCert; ++i) {
    X509* cert = X509Of(rgpRecipientCert[i]);
    if (!cert) {
      ok = false;
      break;
    }
    // The list takes over the reference from X509Of and releases it when it is freed.
    sk_X509_push(recipients, cert);
  }
  BioPtr in, out;
  // A memory BIO cannot be made from a null pointer, so empty input is passed as a valid pointer
  // with length zero.
  in.bio = BIO_new_mem_buf(cbToBeEncrypted ? pbToBeEncrypted : reinterpret_cast<const BYTE*>(""),
                           static_cast<int>(cbToBeEncrypted));
  out.bio = BIO_new(BIO_s_mem());
  CmsPtr message;
  // Encrypts the content once under a random content key, which is then wrapped separately for the
  // recipients. The output therefore differs between calls with the same input.
  if (ok) message.cms = CMS_encrypt(recipients, in.bio, cipher, CMS_BINARY);
  ok = ok && message.cms && i2d_CMS_bio(out.bio, message.cms) == 1;
  sk_X509_pop_free(recipients, X509_free);
  EVP_CIPHER_free(cipher);
  ERR_clear_error();
  if (!ok) return Fail(cRecipientCert ? CRYPT_E_UNKNOWN_ALGO : E_INVALIDARG);
  Bytes encoded = BioBytes(out.bio);
  return CopyOut(encoded.data(), encoded.size(), pbEncryptedBlob, pcbEncryptedBlob);
}

BOOL CryptDecryptMessage(PCRYPT_DECRYPT_MESSAGE_PARA pDecryptPara, const BYTE* pbEncryptedBlob,
                         DWORD cbEncryptedBlob, BYTE* pbDecrypted, DWORD* pcbDecrypted,
                         PCCERT_CONTEXT* ppXchgCert) {
  if (ppXchgCert) *ppXchgCert = nullptr;
  if (!pDecryptPara || pDecryptPara->cbSize < sizeof(CRYPT_DECRYPT_MESSAGE_PARA) || !pbEncryptedBlob ||
      (pDecryptPara->cCertStore && !pDecryptPara->rghCertStore)) {
    return Fail(E_INVALIDARG);
  }
  CmsPtr message;
  message.cms = ParseMessage(pbEncryptedBlob, cbEncryptedBlob);
  if (!message.cms) return FALSE;
  if (OBJ_obj2nid(CMS_get0_type(message.cms)) != NID_pkcs7_enveloped) return Fail(CRYPT_E_UNEXPECTED_MSG_TYPE);
  PCCERT_CONTEXT recipient = nullptr;
  // Opens the content key inside the message and tells whose certificate did it; this must come
  // before CMS_decrypt.
  DWORD error = OpenEnvelope(message.cms, pDecryptPara, &recipient);
  if (error) return Fail(error);
  BioPtr out;
  out.bio = BIO_new(BIO_s_mem());
  // No key or certificate is passed, because the content key was already opened above. Passing
  // them would bring back OpenSSL's hiding of a failed key transport.
  bool ok = CMS_decrypt(message.cms, nullptr, nullptr, nullptr, out.bio, CMS_BINARY) == 1;
  ERR_clear_error();
  if (!ok) {
    CertFreeCertificateContext(recipient);
    return Fail(NTE_BAD_DATA);
  }
  Bytes plain = BioBytes(out.bio);
  // Without a size pointer the call only tests that the message can be decrypted.
  BOOL copied = pcbDecrypted ? CopyOut(plain.data(), plain.size(), pbDecrypted, pcbDecrypted) : TRUE;
  // Saved because the clean-up below could change the last error, and the caller needs the one
  // from CopyOut.
  error = GetLastError();
  OPENSSL_cleanse(plain.data(), plain.size());
  // The certificate is handed over only when the plaintext was delivered or its size answered;
  // otherwise it is released here.
  if (copied && ppXchgCert) {
    *ppXchgCert = recipient;
  } else {
    CertFreeCertificateContext(recipient);
  }
  SetLastError(error);
  return copied;
}
