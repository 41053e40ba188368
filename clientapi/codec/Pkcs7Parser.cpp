/*
 * Walks DER-encoded PKCS#7 SignedData with nested cursors and copies out what a signature check
 * needs: content, certificate, digest algorithm, signed attributes and signature. ParseContentInfo
 * checks the content type and goes down through ParseSignedData to ParseEncapContentInfo and
 * ParseSignerInfo, filling one record that FreeSignedData releases. ParseSignedMessage takes a
 * flatter route through ReadSignedMessage, accepts detached signatures and returns separate
 * buffers. ParseSignedAttributes is a further step for the caller, run on the attribute bytes that
 * ParseSignerInfo stored. Parsing stops at the first nonzero code, which is passed up unchanged.
 */
#include "clientapi/codec/Pkcs7Parser.h"

#include <openssl/objects.h>

#include <cstdlib>
#include <cstring>

using der::Cursor;
using der::Item;

namespace {

const BYTE kTagInteger = 0x02;
const BYTE kTagOctetString = 0x04;
const BYTE kTagOid = 0x06;
const BYTE kTagUtcTime = 0x17;
const BYTE kTagGeneralizedTime = 0x18;
const BYTE kTagSequence = 0x30;
const BYTE kTagSet = 0x31;
// Context tags combine 0x80 for the class with 0x20 for constructed, so [0] is 0xA0 around nested
// items and 0x80 around plain bytes.
const BYTE kTagContext0 = 0xA0;
const BYTE kTagContext1 = 0xA1;
const BYTE kTagContext0Primitive = 0x80;

// Complete object identifier items of the signed-data content types.
const BYTE kSignedDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const BYTE kGmSignedDataOid[] = {0x06, 0x0A, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x06, 0x01, 0x04, 0x02, 0x02};

const char kSigningTimeOid[] = "1.2.840.113549.1.9.5";
const char kMessageDigestOid[] = "1.2.840.113549.1.9.4";

// Evaluates its argument once and leaves the calling function on a nonzero code. The do/while
// wrapper makes it a single statement, so it can stand unbraced as the body of an if or while.
#define RETURN_IF(r)    \
    do {                \
        int rr_ = (r);  \
        if (rr_ != 0)   \
            return rr_; \
    } while (0)

// An n of 0 or less succeeds with a null pointer, so callers must not take null for a failure.
// What *ppOut held before is overwritten, not freed.
int CopyBytes(const BYTE* p, int n, BYTE** ppOut)
{
    *ppOut = nullptr;
    if (n <= 0)
        return 0;
    *ppOut = static_cast<BYTE*>(malloc(static_cast<size_t>(n)));
    if (!*ppOut)
        return DER_E_MEMORY;
    memcpy(*ppOut, p, static_cast<size_t>(n));
    return 0;
}

// First byte of an INTEGER value (0 when the value is empty).
int TakeSmallInteger(Cursor& c, int* pValue)
{
    Item item;
    // A version encoded as 02 01 03 has the single value byte 03, so 3 is stored.
    RETURN_IF(c.Take(kTagInteger, &item));
    *pValue = item.iValueLen > 0 ? item.pbValue[0] : 0;
    return 0;
}

// AlgorithmIdentifier SEQUENCE: its object identifier names the algorithm.
int TakeAlgorithm(Cursor& c, const char** ppszName)
{
    Cursor alg;
    // Enter moves c past the whole SEQUENCE, so parameters after the identifier can stay unread in
    // alg.
    RETURN_IF(c.Enter(kTagSequence, &alg));
    Item oid;
    RETURN_IF(alg.Take(kTagOid, &oid));
    return AlgorithmNameFromOid(oid.pbValue, oid.iValueLen, ppszName);
}

bool StartsWith(const Cursor& c, const BYTE* item, int n)
{
    // The length test comes first and keeps memcmp inside the cursor's bytes.
    return c.Left() >= n && memcmp(c.Data(), item, static_cast<size_t>(n)) == 0;
}

// UTCTime gets its century: "19" for years 49 and above, "20" below.
int CopyTime(const Item& item, bool utc, SignedAttrFields* pOut)
{
    // The UTCTime "240315120000Z" has year 24, so prefix is 2 and the stored text is
    // "20240315120000Z" with length 15. A GeneralizedTime already has four year digits and is
    // copied with prefix 0.
    int prefix = 0;
    char century[3] = {0, 0, 0};
    if (utc) {
        int year = 0;
        // Text that does not begin with two digits leaves year at 0 and so gets "20".
        if (item.iValueLen >= 2 && item.pbValue[0] >= '0' && item.pbValue[0] <= '9' && item.pbValue[1] >= '0' &&
            item.pbValue[1] <= '9')
            year = (item.pbValue[0] - '0') * 10 + (item.pbValue[1] - '0');
        memcpy(century, year >= 49 ? "19" : "20", 2);
        prefix = 2;
    }
    int len = prefix + item.iValueLen;
    char* text = static_cast<char*>(malloc(static_cast<size_t>(len) + 1));
    if (!text)
        return DER_E_MEMORY;
    memcpy(text, century, static_cast<size_t>(prefix));
    memcpy(text + prefix, item.pbValue, static_cast<size_t>(item.iValueLen));
    text[len] = '\0';
    // The old text goes only once the new one is complete: a repeated attribute replaces the
    // earlier value, and a failed allocation leaves it in place.
    free(pOut->pszSigningTime);
    pOut->pszSigningTime = text;
    pOut->iSigningTimeLen = len;
    return 0;
}

// Reads one Attribute, a SEQUENCE of an identifier and a SET of values. Identifiers other than the
// two constants are passed over with 0, and only the first value in the SET is looked at.
int ReadAttribute(Cursor& set, SignedAttrFields* pOut)
{
    Cursor attr;
    RETURN_IF(set.Enter(kTagSequence, &attr));
    Item oidItem;
    RETURN_IF(attr.Take(kTagOid, &oidItem));
    // d2i_ASN1_OBJECT needs the complete item, so the pointer steps back from the value over tag
    // and length. The call also advances p, hence the local variable.
    const unsigned char* p = oidItem.pbValue - oidItem.iHeaderLen;
    ASN1_OBJECT* obj = d2i_ASN1_OBJECT(nullptr, &p, oidItem.iTotalLen);
    if (!obj)
        return DER_E_MEMORY;
    char text[129];
    // The final 1 asks for dotted digits instead of a name, to match the constants above. Text too
    // long for the buffer is cut, and what remains is far longer than either 20-character
    // constant, so it cannot match by accident.
    int n = OBJ_obj2txt(text, sizeof text, obj, 1);
    ASN1_OBJECT_free(obj);
    if (n <= 0)
        return DER_E_MEMORY;
    Cursor values;
    RETURN_IF(attr.Enter(kTagSet, &values));
    // Whole identifiers are compared, so 1.2.840.113549.1.9.52 is not taken for the signing time.
    if (strcmp(text, kSigningTimeOid) == 0) {
        Item time;
        bool utc = false;
        // When the tag differs the cursor stays where it is, so the Take below can try the same
        // item as GeneralizedTime.
        RETURN_IF(values.TakeOptional(kTagUtcTime, &time, &utc));
        if (!utc)
            RETURN_IF(values.Take(kTagGeneralizedTime, &time));
        return CopyTime(time, utc, pOut);
    }
    if (strcmp(text, kMessageDigestOid) == 0) {
        Item digest;
        RETURN_IF(values.Take(kTagOctetString, &digest));
        free(pOut->pbMessageDigest);
        pOut->iMessageDigestLen = digest.iValueLen;
        return CopyBytes(digest.pbValue, digest.iValueLen, &pOut->pbMessageDigest);
    }
    return 0;
}

}  // namespace

// pOut must start zeroed or hold buffers from an earlier parse, because old pointers are freed
// before they are replaced. After a failure the fields filled so far remain, so FreeSignerInfo is
// still due.
int ParseSignerInfo(const BYTE* pbData, int iLen, SignerInfoFields* pOut)
{
    Cursor outer(pbData, iLen);
    Cursor si;
    RETURN_IF(outer.Enter(kTagSequence, &si));
    RETURN_IF(TakeSmallInteger(si, &pOut->iVersion));
    // Version 1 names the signer by issuer and serial number, which is a SEQUENCE. Other versions
    // are read as naming it by key identifier.
    if (pOut->iVersion == 1) {
        RETURN_IF(si.Skip(kTagSequence));
    } else {
        // subjectKeyIdentifier: [0] as constructed, or [0] IMPLICIT OCTET STRING as CMS writes it.
        bool present = false;
        Item sid;
        RETURN_IF(si.TakeOptional(kTagContext0Primitive, &sid, &present));
        if (!present)
            RETURN_IF(si.Skip(kTagContext0));
    }
    RETURN_IF(TakeAlgorithm(si, &pOut->pszDigestAlg));
    Item attrs;
    bool hasAttrs = false;
    RETURN_IF(si.TakeOptional(kTagContext0, &attrs, &hasAttrs));
    if (hasAttrs) {
        // The signature covers the attributes under a SET tag, so the copy includes the header and
        // its first byte changes from 0xA0 to 0x31. The input stays untouched, and
        // ParseSignedAttributes can open the copy as it stands.
        const BYTE* whole = attrs.pbValue - attrs.iHeaderLen;
        free(pOut->pbSignedAttrs);
        // The length stays 0 until the copy succeeds, so a null pointer is not left beside an old
        // length.
        pOut->iSignedAttrsLen = 0;
        RETURN_IF(CopyBytes(whole, attrs.iTotalLen, &pOut->pbSignedAttrs));
        pOut->iSignedAttrsLen = attrs.iTotalLen;
        pOut->pbSignedAttrs[0] = kTagSet;
    }
    // The signature algorithm is stepped over and not reported.
    RETURN_IF(si.Skip(kTagSequence));
    Item sig;
    RETURN_IF(si.Take(kTagOctetString, &sig));
    free(pOut->pbSignature);
    pOut->iSignatureLen = 0;
    RETURN_IF(CopyBytes(sig.pbValue, sig.iValueLen, &pOut->pbSignature));
    pOut->iSignatureLen = sig.iValueLen;
    return 0;
}

// pOut must start zeroed or hold malloc'd buffers, since ReadAttribute frees what it replaces.
int ParseSignedAttributes(const BYTE* pbData, int iLen, SignedAttrFields* pOut)
{
    Cursor outer(pbData, iLen);
    Cursor set;
    RETURN_IF(outer.Enter(kTagSet, &set));
    // Each pass consumes one Attribute. A rest of two bytes or fewer has no room for a header and
    // a value, and ends the loop without an error.
    while (set.Left() > 2)
        RETURN_IF(ReadAttribute(set, pOut));
    return 0;
}

int ParseEncapContentInfo(const BYTE* pbData, int iLen, int* piItemLen, BYTE** ppbContent, int* piContentLen)
{
    Cursor outer(pbData, iLen);
    Item whole;
    // The full length, header included, goes back to ParseSignedData, whose own cursor does not
    // move while this function works on the raw bytes.
    RETURN_IF(der::ReadItem(pbData, iLen, kTagSequence, &whole));
    Cursor eci;
    RETURN_IF(outer.Enter(kTagSequence, &eci));
    RETURN_IF(eci.Skip(kTagOid));
    Cursor explicitContent;
    // The [0] wrapper must be present, so a detached signature fails here; ReadSignedMessage has a
    // branch for that case.
    RETURN_IF(eci.Enter(kTagContext0, &explicitContent));
    Item content;
    RETURN_IF(explicitContent.Take(kTagOctetString, &content));
    *piItemLen = whole.iTotalLen;
    *piContentLen = 0;
    RETURN_IF(CopyBytes(content.pbValue, content.iValueLen, ppbContent));
    *piContentLen = content.iValueLen;
    return 0;
}

// pOut must start zeroed, as the certificate and signer pointers in it are freed before being
// replaced. A failure can leave content or certificate already stored, so call FreeSignedData
// after an error too.
int ParseSignedData(const BYTE* pbData, int iLen, SignedDataFields* pOut)
{
    Cursor outer(pbData, iLen);
    Cursor sd;
    RETURN_IF(outer.Enter(kTagSequence, &sd));
    RETURN_IF(TakeSmallInteger(sd, &pOut->iVersion));

    Cursor digestAlgs;
    RETURN_IF(sd.Enter(kTagSet, &digestAlgs));
    // Only the first algorithm is read; sd is already past the whole SET.
    RETURN_IF(TakeAlgorithm(digestAlgs, &pOut->pszDigestAlg));

    int eciLen = 0;
    RETURN_IF(ParseEncapContentInfo(sd.Data(), sd.Left(), &eciLen, &pOut->pbContent, &pOut->iContentLen));
    RETURN_IF(sd.Advance(eciLen));

    Item certs;
    bool hasCerts = false;
    RETURN_IF(sd.TakeOptional(kTagContext0, &certs, &hasCerts));
    if (hasCerts) {
        // The [0] tag stands in place of the SET tag, so its value begins directly with the first
        // certificate. d2i_X509 decodes that one and leaves any others; an empty [0] ends in
        // DER_E_CERTIFICATE.
        const unsigned char* p = certs.pbValue;
        X509* cert = d2i_X509(nullptr, &p, certs.iValueLen);
        if (!cert)
            return DER_E_CERTIFICATE;
        X509_free(pOut->pCert);
        pOut->pCert = cert;
    }
    Item crls;
    bool hasCrls = false;
    // Revocation lists are taken only to bring the cursor to the signer SET.
    RETURN_IF(sd.TakeOptional(kTagContext1, &crls, &hasCrls));

    Cursor signerInfos;
    RETURN_IF(sd.Enter(kTagSet, &signerInfos));
    return ParseSignerInfo(signerInfos.Data(), signerInfos.Left(), &pOut->signer);
}

int ParseContentInfo(const BYTE* pbData, int iLen, SignedDataFields* pOut)
{
    Cursor outer(pbData, iLen);
    Cursor ci;
    RETURN_IF(outer.Enter(kTagSequence, &ci));
    Item type;
    // ReadItem reports malformed input with its own code, which keeps DER_E_NOT_SIGNED for a
    // well-formed identifier of another type. It leaves ci in place, so StartsWith compares the
    // same item, tag and length included.
    RETURN_IF(der::ReadItem(ci.Data(), ci.Left(), kTagOid, &type));
    if (!StartsWith(ci, kSignedDataOid, sizeof kSignedDataOid) &&
        !StartsWith(ci, kGmSignedDataOid, sizeof kGmSignedDataOid))
        return DER_E_NOT_SIGNED;
    RETURN_IF(ci.Skip(kTagOid));
    Cursor content;
    RETURN_IF(ci.Enter(kTagContext0, &content));
    return ParseSignedData(content.Data(), content.Left(), pOut);
}

int ParseMessageSignerInfo(const BYTE* pbData, int iLen, const char** ppszDigestAlg, BYTE** ppbSignature,
                           int* piSignatureLen)
{
    Cursor outer(pbData, iLen);
    Cursor si;
    RETURN_IF(outer.Enter(kTagSequence, &si));
    RETURN_IF(si.Advance(3));  // version INTEGER, three bytes
    // Issuer and serial number; a signer named by key identifier is not accepted on this path.
    RETURN_IF(si.Skip(kTagSequence));
    RETURN_IF(TakeAlgorithm(si, ppszDigestAlg));
    Item attrs;
    bool hasAttrs = false;
    RETURN_IF(si.TakeOptional(kTagContext0, &attrs, &hasAttrs));  // signed attributes are passed over
    RETURN_IF(si.Skip(kTagSequence));                              // signature algorithm
    Item sig;
    RETURN_IF(si.Take(kTagOctetString, &sig));
    *piSignatureLen = 0;
    RETURN_IF(CopyBytes(sig.pbValue, sig.iValueLen, ppbSignature));
    *piSignatureLen = sig.iValueLen;
    return 0;
}

namespace {

int ReadSignedMessage(const BYTE* pbData, int iLen, int* piDetached, BYTE** ppbContent, int* piContentLen,
                      BYTE** ppbCerts, int* piCertsLen, const char** ppszDigestAlg, BYTE** ppbSignature,
                      int* piSignatureLen)
{
    Cursor outer(pbData, iLen);
    Cursor ci;
    RETURN_IF(outer.Enter(kTagSequence, &ci));
    RETURN_IF(ci.Skip(kTagOid));
    Cursor explicitContent;
    RETURN_IF(ci.Enter(kTagContext0, &explicitContent));
    Cursor sd;
    RETURN_IF(explicitContent.Enter(kTagSequence, &sd));
    RETURN_IF(sd.Advance(3));  // version INTEGER, three bytes
    RETURN_IF(sd.Skip(kTagSet));

    Cursor eci;
    RETURN_IF(sd.Enter(kTagSequence, &eci));
    // A content type identifier alone (11 or 12 bytes) marks a detached signature.
    int detached = (eci.Left() == 11 || eci.Left() == 12) ? 1 : 0;
    // The flag is the one output that may be null. It is set before the remaining fields are read,
    // so it can be filled even when the call fails later.
    if (piDetached)
        *piDetached = detached;
    if (!detached) {
        RETURN_IF(eci.Skip(kTagOid));
        Cursor wrapped;
        RETURN_IF(eci.Enter(kTagContext0, &wrapped));
        Item content;
        RETURN_IF(wrapped.Take(kTagOctetString, &content));
        RETURN_IF(CopyBytes(content.pbValue, content.iValueLen, ppbContent));
        *piContentLen = content.iValueLen;
    }

    Item certs;
    // Certificates are required here, unlike in ParseSignedData, and are copied undecoded, one
    // after another if there are several.
    RETURN_IF(sd.Take(kTagContext0, &certs));
    RETURN_IF(CopyBytes(certs.pbValue, certs.iValueLen, ppbCerts));
    *piCertsLen = certs.iValueLen;
    Item crls;
    bool hasCrls = false;
    RETURN_IF(sd.TakeOptional(kTagContext1, &crls, &hasCrls));

    Cursor signerInfos;
    RETURN_IF(sd.Enter(kTagSet, &signerInfos));
    return ParseMessageSignerInfo(signerInfos.Data(), signerInfos.Left(), ppszDigestAlg, ppbSignature,
                                  piSignatureLen);
}

}  // namespace

int ParseSignedMessage(const BYTE* pbData, int iLen, int* piDetached, BYTE** ppbContent, int* piContentLen,
                       BYTE** ppbCerts, int* piCertsLen, const char** ppszDigestAlg, BYTE** ppbSignature,
                       int* piSignatureLen)
{
    // These checks run before any output is touched, so a PKCS7_E_ code leaves the caller's
    // variables unchanged.
    if (!pbData)
        return PKCS7_E_NO_DATA;
    if (iLen <= 0)
        return PKCS7_E_BAD_LENGTH;
    if (!ppbContent || !piContentLen)
        return PKCS7_E_NO_CONTENT_OUT;
    if (!ppbCerts || !piCertsLen)
        return PKCS7_E_NO_CERTS_OUT;
    if (!ppszDigestAlg)
        return PKCS7_E_NO_ALGORITHM_OUT;
    if (!ppbSignature || !piSignatureLen)
        return PKCS7_E_NO_SIGNATURE_OUT;
    *ppbContent = *ppbCerts = *ppbSignature = nullptr;
    *piContentLen = *piCertsLen = *piSignatureLen = 0;
    *ppszDigestAlg = nullptr;
    int r = ReadSignedMessage(pbData, iLen, piDetached, ppbContent, piContentLen, ppbCerts, piCertsLen,
                              ppszDigestAlg, ppbSignature, piSignatureLen);
    if (r != 0) {
        // Nothing half-made is handed out.
        free(*ppbContent);
        free(*ppbCerts);
        free(*ppbSignature);
        *ppbContent = *ppbCerts = *ppbSignature = nullptr;
        *piContentLen = *piCertsLen = *piSignatureLen = 0;
    }
    return r;
}

int FreeSignerInfo(SignerInfoFields* pFields)
{
    if (!pFields)
        return 0;
    // Pointers and lengths are cleared after freeing, so a second call does no harm and the record
    // can be filled again.
    free(pFields->pbSignedAttrs);
    free(pFields->pbSignature);
    pFields->pbSignedAttrs = nullptr;
    pFields->pbSignature = nullptr;
    pFields->iSignedAttrsLen = 0;
    pFields->iSignatureLen = 0;
    return 0;
}

int FreeSignedAttributes(SignedAttrFields* pFields)
{
    if (!pFields)
        return 0;
    free(pFields->pszSigningTime);
    free(pFields->pbMessageDigest);
    pFields->pszSigningTime = nullptr;
    pFields->pbMessageDigest = nullptr;
    pFields->iSigningTimeLen = 0;
    pFields->iMessageDigestLen = 0;
    return 0;
}

int FreeSignedData(SignedDataFields* pFields)
{
    if (!pFields)
        return 0;
    free(pFields->pbContent);
    pFields->pbContent = nullptr;
    pFields->iContentLen = 0;
    // X509_free accepts null, which is the case when the message had no certificate.
    X509_free(pFields->pCert);
    pFields->pCert = nullptr;
    return FreeSignerInfo(&pFields->signer);
}
