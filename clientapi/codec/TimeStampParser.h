// RFC 3161 time-stamp token and TimeStampResp reader over the PKCS#7 parser. Nothing is verified.
#pragma once

#include "clientapi/codec/Pkcs7Parser.h"

#include <openssl/asn1.h>

struct TstInfoFields {
    ASN1_INTEGER* version;
    ASN1_OBJECT* policy;
    ASN1_OBJECT* hashAlgorithm;          // message imprint
    ASN1_OCTET_STRING* hashedMessage;    // message imprint
    ASN1_INTEGER* serialNumber;
    ASN1_GENERALIZEDTIME* genTime;
    ASN1_INTEGER* nonce;                 // null when absent
    BYTE* pbTsaName;                     // the value item of the tsa name's third RDN, tag and length included
    int iTsaNameLen;
};

// Output of both time-stamp parsers; zero-filled by the caller, released with FreeTimeStampInfo.
struct TimeStampInfo {
    const char* pszDigestAlg;     // fixed text
    BYTE* pbTstInfo;              // token only: the encapsulated TSTInfo
    int iTstInfoLen;
    BYTE* pbHash;                 // token: messageDigest attribute; response: hashed message of the imprint
    int iHashLen;
    char* pszSigningTime;         // signingTime attribute
    int iSigningTimeLen;
    char* pszGenTime;             // response only: TSTInfo genTime
    int iGenTimeLen;
    BYTE* pbCert;                 // DER of the first certificate (allocated by OpenSSL)
    int iCertLen;
    BYTE* pbSignature;            // signature of the first SignerInfo
    int iSignatureLen;
};

// MessageImprint content: hash AlgorithmIdentifier, then the hashed message.
int ParseMessageImprint(const BYTE* pbData, int iLen, TstInfoFields* pOut);
int ParseTstInfo(const BYTE* pbData, int iLen, TstInfoFields* pOut);
// The token bytes after the PKIStatusInfo (malloc'd copy); DER_E_TS_STATUS unless granted (0 or 1).
int UnwrapTimeStampResponse(const BYTE* pbData, int iLen, BYTE** ppbToken, int* piTokenLen);
int ParseTimeStampToken(const BYTE* pbData, int iLen, TimeStampInfo* pOut);
int ParseTimeStampResponse(const BYTE* pbData, int iLen, TimeStampInfo* pOut);

int FreeTstInfo(TstInfoFields* pFields);
int FreeTimeStampInfo(TimeStampInfo* pInfo);
