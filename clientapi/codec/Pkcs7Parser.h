// PKCS#7 / CMS SignedData reader: content, first certificate, digest algorithm and signature.
// No signature or certificate is verified. Every operation returns 0 or a DER_E_ / PKCS7_E_ code.
// Buffers handed out are malloc'd copies; the holder frees them (the Free operations for records).
#pragma once

#include "clientapi/codec/DerReader.h"

#include <openssl/x509.h>

// Argument checks of ParseSignedMessage, in the order they are made.
#define PKCS7_E_NO_DATA static_cast<int>(0xA2A00017u)
#define PKCS7_E_BAD_LENGTH static_cast<int>(0xA2A00018u)
#define PKCS7_E_NO_CONTENT_OUT static_cast<int>(0xA2A00004u)
#define PKCS7_E_NO_CERTS_OUT static_cast<int>(0xA2A00036u)
#define PKCS7_E_NO_ALGORITHM_OUT static_cast<int>(0xA2A0001Du)
#define PKCS7_E_NO_SIGNATURE_OUT static_cast<int>(0xA2A00014u)

struct SignerInfoFields {
    int iVersion;
    const char* pszDigestAlg;   // fixed text, never freed
    BYTE* pbSignedAttrs;        // the whole [0] item, its first byte set to 0x31 (the DER SET that is hashed)
    int iSignedAttrsLen;
    BYTE* pbSignature;
    int iSignatureLen;
};

struct SignedAttrFields {
    char* pszSigningTime;       // GeneralizedTime text (UTCTime gets its century)
    int iSigningTimeLen;
    BYTE* pbMessageDigest;
    int iMessageDigestLen;
};

struct SignedDataFields {
    int iVersion;
    const char* pszDigestAlg;   // of the first digest algorithm
    BYTE* pbContent;            // the encapsulated content
    int iContentLen;
    X509* pCert;                // first certificate, or null
    SignerInfoFields signer;    // first SignerInfo
};

int ParseSignerInfo(const BYTE* pbData, int iLen, SignerInfoFields* pOut);
int ParseSignedAttributes(const BYTE* pbData, int iLen, SignedAttrFields* pOut);
// EncapsulatedContentInfo with its content required; *piItemLen is the item's full length.
int ParseEncapContentInfo(const BYTE* pbData, int iLen, int* piItemLen, BYTE** ppbContent, int* piContentLen);
int ParseSignedData(const BYTE* pbData, int iLen, SignedDataFields* pOut);
// ContentInfo of type signedData (1.2.840.113549.1.7.2 or 1.2.156.10197.6.1.4.2.2).
int ParseContentInfo(const BYTE* pbData, int iLen, SignedDataFields* pOut);
// SignerInfo without signed attributes: digest algorithm and signature copy.
int ParseMessageSignerInfo(const BYTE* pbData, int iLen, const char** ppszDigestAlg, BYTE** ppbSignature,
                           int* piSignatureLen);
// PKCS#7 signed message: detached flag, content, the certificates item's value, digest algorithm and signature.
int ParseSignedMessage(const BYTE* pbData, int iLen, int* piDetached, BYTE** ppbContent, int* piContentLen,
                       BYTE** ppbCerts, int* piCertsLen, const char** ppszDigestAlg, BYTE** ppbSignature,
                       int* piSignatureLen);

int FreeSignerInfo(SignerInfoFields* pFields);
int FreeSignedAttributes(SignedAttrFields* pFields);
int FreeSignedData(SignedDataFields* pFields);
