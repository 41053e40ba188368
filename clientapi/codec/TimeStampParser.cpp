/*
 * Reads an RFC 3161 time-stamp token, or the response that wraps one, into a flat TimeStampInfo. A
 * response is first reduced to its token; both kinds then go through ParseContentInfo and
 * ParseSignedAttributes. The token path hands out the raw TSTInfo, while the response path decodes
 * it to get the imprint hash and genTime. ParseTimeStampToken and ParseTimeStampResponse own the
 * intermediate records and release them whatever their helper returns, so the helpers can leave
 * early.
 */
#include "clientapi/codec/TimeStampParser.h"

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>

using der::Cursor;
using der::Item;

namespace {

const BYTE kTagBoolean = 0x01;
const BYTE kTagInteger = 0x02;
const BYTE kTagOctetString = 0x04;
const BYTE kTagOid = 0x06;
const BYTE kTagGeneralizedTime = 0x18;
const BYTE kTagSequence = 0x30;
const BYTE kTagSet = 0x31;
const BYTE kTagContext0 = 0xA0;
const BYTE kTagDirectoryName = 0xA4;

// Evaluates its argument once, because that is usually a call that advances a cursor. The do/while
// makes it a single statement, so it can stand under an if without braces.
#define RETURN_IF(r)    \
    do {                \
        int rr_ = (r);  \
        if (rr_ != 0)   \
            return rr_; \
    } while (0)

// Steps back from the value to the tag byte, because the d2i_ functions decode a whole element:
// with a 2-byte header the result is pbValue - 2. It is passed together with iTotalLen, not
// iValueLen.
const unsigned char* Start(const Item& item)
{
    return item.pbValue - item.iHeaderLen;
}

int CopyBytes(const void* p, int n, BYTE** ppOut)
{
    *ppOut = nullptr;
    // Empty input counts as success with a null pointer, so callers set the matching length to 0
    // when they get null.
    if (n <= 0)
        return 0;
    *ppOut = static_cast<BYTE*>(malloc(static_cast<size_t>(n)));
    if (!*ppOut)
        return DER_E_MEMORY;
    memcpy(*ppOut, p, static_cast<size_t>(n));
    return 0;
}

// Unlike CopyBytes, this gives an allocated empty string for n = 0, and the terminator is not
// counted in n.
int CopyText(const void* p, int n, char** ppOut)
{
    *ppOut = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
    if (!*ppOut)
        return DER_E_MEMORY;
    memcpy(*ppOut, p, static_cast<size_t>(n));
    (*ppOut)[n] = '\0';
    return 0;
}

int TakeInteger(Cursor& c, ASN1_INTEGER** ppOut)
{
    Item item;
    RETURN_IF(c.Take(kTagInteger, &item));
    const unsigned char* p = Start(item);
    ASN1_INTEGER* value = d2i_ASN1_INTEGER(nullptr, &p, item.iTotalLen);
    if (!value)
        return DER_E_MEMORY;
    // The old value is released only after the new one has been decoded, so *ppOut must be null or
    // owned on entry and keeps its old value on failure.
    ASN1_INTEGER_free(*ppOut);
    *ppOut = value;
    return 0;
}

// tsa [0] { directoryName [4] { Name } }: the value item of the first attribute of the third RDN.
int TakeTsaName(Cursor& c, TstInfoFields* pOut)
{
    Cursor tsa, directory, name, rdn, atv;
    RETURN_IF(c.Enter(kTagContext0, &tsa));
    RETURN_IF(tsa.Enter(kTagDirectoryName, &directory));
    RETURN_IF(directory.Enter(kTagSequence, &name));
    // The first two RDNs are passed over by position; their attribute types are not looked at.
    RETURN_IF(name.Skip(kTagSet));
    RETURN_IF(name.Skip(kTagSet));
    RETURN_IF(name.Enter(kTagSet, &rdn));
    RETURN_IF(rdn.Enter(kTagSequence, &atv));
    RETURN_IF(atv.Skip(kTagOid));
    free(pOut->pbTsaName);
    // The length is cleared before the copy and set after it, so a failed allocation leaves a null
    // pointer with length 0.
    pOut->iTsaNameLen = 0;
    RETURN_IF(CopyBytes(atv.Data(), atv.Left(), &pOut->pbTsaName));
    pOut->iTsaNameLen = atv.Left();
    return 0;
}

// The optional tail of a TSTInfo; each field is looked for only while 2 bytes remain.
int ReadTstInfoTail(Cursor& tst, TstInfoFields* pOut)
{
    Item item;
    bool present = false;
    // Two bytes are the least a DER element can take, one for the tag and one for the length.
    if (tst.Left() < 2)
        return 0;
    RETURN_IF(tst.TakeOptional(kTagSequence, &item, &present));  // accuracy
    if (tst.Left() < 2)
        return 0;
    RETURN_IF(tst.TakeOptional(kTagBoolean, &item, &present));  // ordering
    if (tst.Left() < 2)
        return 0;
    RETURN_IF(tst.TakeOptional(kTagInteger, &item, &present));  // nonce
    if (present) {
        // d2i_ASN1_INTEGER advances the pointer it is given, so it works on a local copy.
        const unsigned char* p = Start(item);
        ASN1_INTEGER_free(pOut->nonce);
        pOut->nonce = d2i_ASN1_INTEGER(nullptr, &p, item.iTotalLen);
        if (!pOut->nonce)
            return DER_E_MEMORY;
    }
    if (tst.Left() < 2)
        return 0;
    return TakeTsaName(tst, pOut);
}

// Moves what a parse produced into the caller's record; nothing is handed out on failure.
int FillInfo(const SignedDataFields& sd, SignedAttrFields& attrs, TimeStampInfo* pOut, BYTE* pbTstInfo,
             int iTstInfoLen, BYTE* pbHash, int iHashLen, char* pszGenTime, int iGenTimeLen)
{
    // The certificate and signature are allocated before pOut is touched, so a failure here leaves
    // the caller's record as it was. Without a certificate, the pointer stays null and the length
    // 0.
    unsigned char* cert = nullptr;
    int certLen = 0;
    if (sd.pCert) {
        certLen = i2d_X509(sd.pCert, &cert);
        if (certLen <= 0)
            return DER_E_MEMORY;
    }
    BYTE* signature = nullptr;
    int r = CopyBytes(sd.signer.pbSignature, sd.signer.iSignatureLen, &signature);
    if (r != 0) {
        // i2d_X509 allocated this buffer through OpenSSL, so it goes back through OPENSSL_free and
        // not free.
        OPENSSL_free(cert);
        return r;
    }
    pOut->pszDigestAlg = sd.pszDigestAlg;
    pOut->pbTstInfo = pbTstInfo;
    pOut->iTstInfoLen = iTstInfoLen;
    pOut->pbHash = pbHash;
    pOut->iHashLen = iHashLen;
    pOut->pszSigningTime = attrs.pszSigningTime;
    pOut->iSigningTimeLen = attrs.iSigningTimeLen;
    // The signing time changes owner; clearing the source keeps FreeSignedAttributes from
    // releasing text the caller now holds.
    attrs.pszSigningTime = nullptr;
    attrs.iSigningTimeLen = 0;
    pOut->pszGenTime = pszGenTime;
    pOut->iGenTimeLen = iGenTimeLen;
    pOut->pbCert = cert;
    pOut->iCertLen = certLen;
    pOut->pbSignature = signature;
    pOut->iSignatureLen = signature ? sd.signer.iSignatureLen : 0;
    return 0;
}

int TokenInfo(const BYTE* pbData, int iLen, SignedDataFields& sd, SignedAttrFields& attrs, TimeStampInfo* pOut)
{
    RETURN_IF(ParseContentInfo(pbData, iLen, &sd));
    RETURN_IF(ParseSignedAttributes(sd.signer.pbSignedAttrs, sd.signer.iSignedAttrsLen, &attrs));
    BYTE* hash = nullptr;
    RETURN_IF(CopyBytes(attrs.pbMessageDigest, attrs.iMessageDigestLen, &hash));
    int r = FillInfo(sd, attrs, pOut, sd.pbContent, sd.iContentLen, hash, hash ? attrs.iMessageDigestLen : 0,
                     nullptr, 0);
    // Until FillInfo succeeds the hash still belongs to this function, and the content stays with
    // sd for FreeSignedData to release.
    if (r != 0) {
        free(hash);
        return r;
    }
    // Without this, FreeSignedData would release the block that pOut->pbTstInfo now points to.
    sd.pbContent = nullptr;  // now the caller's
    sd.iContentLen = 0;
    return 0;
}

int ResponseInfo(const BYTE* pbData, int iLen, BYTE*& token, SignedDataFields& sd, TstInfoFields& tst,
                 SignedAttrFields& attrs, TimeStampInfo* pOut)
{
    int tokenLen = 0;
    // token is a reference to the caller's pointer, so ParseTimeStampResponse can free it however
    // far this function gets.
    RETURN_IF(UnwrapTimeStampResponse(pbData, iLen, &token, &tokenLen));
    RETURN_IF(ParseContentInfo(token, tokenLen, &sd));
    RETURN_IF(ParseTstInfo(sd.pbContent, sd.iContentLen, &tst));
    RETURN_IF(ParseSignedAttributes(sd.signer.pbSignedAttrs, sd.signer.iSignedAttrsLen, &attrs));
    BYTE* hash = nullptr;
    int hashLen = tst.hashedMessage ? ASN1_STRING_length(tst.hashedMessage) : 0;
    if (hashLen > 0)
        RETURN_IF(CopyBytes(ASN1_STRING_get0_data(tst.hashedMessage), hashLen, &hash));
    char* genTime = nullptr;
    // genTime is set whenever ParseTstInfo returns 0, so it needs no null check here, unlike an
    // optional field such as the nonce.
    int genTimeLen = ASN1_STRING_length(tst.genTime);
    int r = CopyText(ASN1_STRING_get0_data(tst.genTime), genTimeLen, &genTime);
    if (r == 0)
        r = FillInfo(sd, attrs, pOut, nullptr, 0, hash, hash ? hashLen : 0, genTime, genTimeLen);
    // FillInfo takes over hash and genTime only on success; otherwise both are released here, and
    // either may still be null.
    if (r != 0) {
        free(hash);
        free(genTime);
    }
    return r;
}

}  // namespace

int ParseMessageImprint(const BYTE* pbData, int iLen, TstInfoFields* pOut)
{
    Cursor imprint(pbData, iLen);
    Cursor alg;
    RETURN_IF(imprint.Enter(kTagSequence, &alg));
    Item oid;
    RETURN_IF(alg.Take(kTagOid, &oid));
    // ASN1_OBJECT_create takes the bare OID content, so it gets the value and its length, without
    // tag and length bytes.
    ASN1_OBJECT* obj = ASN1_OBJECT_create(NID_undef, const_cast<unsigned char*>(oid.pbValue), oid.iValueLen,
                                          nullptr, nullptr);
    if (!obj)
        return DER_E_MEMORY;
    ASN1_OBJECT_free(pOut->hashAlgorithm);
    pOut->hashAlgorithm = obj;
    Item hashed;
    RETURN_IF(imprint.Take(kTagOctetString, &hashed));
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    if (!value || !ASN1_OCTET_STRING_set(value, hashed.pbValue, hashed.iValueLen)) {
        // Covers both failures: value is null when the allocation failed, which the free function
        // accepts, and allocated when only the set failed.
        ASN1_OCTET_STRING_free(value);
        return DER_E_MEMORY;
    }
    ASN1_OCTET_STRING_free(pOut->hashedMessage);
    pOut->hashedMessage = value;
    return 0;
}

// Reads the fields in their fixed order, each step continuing where the cursor stopped. Fields
// stored before a failure stay in pOut, so the caller must run FreeTstInfo after an error as well.
int ParseTstInfo(const BYTE* pbData, int iLen, TstInfoFields* pOut)
{
    Cursor outer(pbData, iLen);
    Cursor tst;
    RETURN_IF(outer.Enter(kTagSequence, &tst));
    RETURN_IF(TakeInteger(tst, &pOut->version));

    Item policy;
    RETURN_IF(tst.Take(kTagOid, &policy));
    const unsigned char* p = Start(policy);
    ASN1_OBJECT* obj = d2i_ASN1_OBJECT(nullptr, &p, policy.iTotalLen);
    if (!obj)
        return DER_E_MEMORY;
    ASN1_OBJECT_free(pOut->policy);
    pOut->policy = obj;

    Cursor imprint;
    RETURN_IF(tst.Enter(kTagSequence, &imprint));
    RETURN_IF(ParseMessageImprint(imprint.Data(), imprint.Left(), pOut));
    RETURN_IF(TakeInteger(tst, &pOut->serialNumber));

    Item genTime;
    RETURN_IF(tst.Take(kTagGeneralizedTime, &genTime));
    p = Start(genTime);
    ASN1_GENERALIZEDTIME* time = d2i_ASN1_GENERALIZEDTIME(nullptr, &p, genTime.iTotalLen);
    if (!time)
        return DER_E_MEMORY;
    ASN1_GENERALIZEDTIME_free(pOut->genTime);
    pOut->genTime = time;
    return ReadTstInfoTail(tst, pOut);
}

int UnwrapTimeStampResponse(const BYTE* pbData, int iLen, BYTE** ppbToken, int* piTokenLen)
{
    Cursor outer(pbData, iLen);
    Cursor resp;
    RETURN_IF(outer.Enter(kTagSequence, &resp));
    Cursor status;
    RETURN_IF(resp.Enter(kTagSequence, &status));
    Item code;
    RETURN_IF(status.Take(kTagInteger, &code));
    int value = code.iValueLen > 0 ? code.pbValue[0] : 0;
    if (status.Left() > 0) {
        Item text;
        bool present = false;
        RETURN_IF(status.TakeOptional(kTagSequence, &text, &present));
    }
    if (value != 0 && value != 1)
        return DER_E_TS_STATUS;
    *piTokenLen = 0;
    // Everything after the status is copied as one piece. A response that ends there succeeds with
    // a null token and length 0, and it is then up to ParseContentInfo to judge that input.
    RETURN_IF(CopyBytes(resp.Data(), resp.Left(), ppbToken));
    *piTokenLen = resp.Left();
    return 0;
}

int ParseTimeStampToken(const BYTE* pbData, int iLen, TimeStampInfo* pOut)
{
    SignedDataFields sd = {};
    SignedAttrFields attrs = {};
    int r = TokenInfo(pbData, iLen, sd, attrs, pOut);
    FreeSignedData(&sd);
    FreeSignedAttributes(&attrs);
    return r;
}

int ParseTimeStampResponse(const BYTE* pbData, int iLen, TimeStampInfo* pOut)
{
    BYTE* token = nullptr;
    SignedDataFields sd = {};
    TstInfoFields tst = {};
    SignedAttrFields attrs = {};
    int r = ResponseInfo(pbData, iLen, token, sd, tst, attrs, pOut);
    // Released only now, after ResponseInfo has copied or moved all it hands out.
    free(token);
    FreeSignedData(&sd);
    FreeTstInfo(&tst);
    FreeSignedAttributes(&attrs);
    return r;
}

// Accepts a partly filled record, since the free functions ignore null. The reset at the end makes
// a second call harmless.
int FreeTstInfo(TstInfoFields* pFields)
{
    if (!pFields)
        return 0;
    ASN1_INTEGER_free(pFields->version);
    ASN1_OBJECT_free(pFields->policy);
    ASN1_OBJECT_free(pFields->hashAlgorithm);
    ASN1_OCTET_STRING_free(pFields->hashedMessage);
    ASN1_INTEGER_free(pFields->serialNumber);
    ASN1_GENERALIZEDTIME_free(pFields->genTime);
    ASN1_INTEGER_free(pFields->nonce);
    free(pFields->pbTsaName);
    *pFields = TstInfoFields{};
    return 0;
}

int FreeTimeStampInfo(TimeStampInfo* pInfo)
{
    if (!pInfo)
        return 0;
    free(pInfo->pbTstInfo);
    free(pInfo->pbHash);
    free(pInfo->pszSigningTime);
    free(pInfo->pszGenTime);
    // The certificate is the one buffer here that OpenSSL allocated; the others come from malloc.
    // pszDigestAlg is not owned and is only cleared by the reset below.
    OPENSSL_free(pInfo->pbCert);
    free(pInfo->pbSignature);
    *pInfo = TimeStampInfo{};
    return 0;
}
