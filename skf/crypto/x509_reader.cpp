/*
 * Reads DER certificates into mbed TLS records, including those whose public key mbed TLS cannot
 * handle. x509_crt_parse_der first runs parse_core, which walks the fields up to the key and, for
 * an RSA key, on through parse_tail. An RSA certificate is then parsed a second time by mbed TLS
 * to get decoded extensions. The resulting record is linked into the caller's chain only after all
 * checks passed, so a failure leaves the chain unchanged.
 */
#include "skf/crypto/x509_reader.h"

#include <mbedtls/asn1.h>
#include <mbedtls/oid.h>
#include <mbedtls/platform.h>
#include <mbedtls/platform_util.h>

#include <cstring>

namespace skf {
namespace {

// These are the OID content bytes without tag and length, the form in which mbedtls_asn1_get_alg
// returns them. The first two arcs share a byte (1 * 40 + 2 = 0x2A), and larger arcs use 7 bits
// per byte: 840 = 6 * 128 + 72 gives 86 48.
constexpr uint8_t kOidRsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
constexpr uint8_t kOidEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
constexpr uint8_t kOidEcDh[] = {0x2B, 0x81, 0x04, 0x01, 0x0C};
constexpr uint8_t kOidSm2[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
constexpr uint8_t kOidSm2_1[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D, 0x01};
constexpr uint8_t kOidSm2_2[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D, 0x02};
constexpr uint8_t kOidSm2_3[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D, 0x03};

// sizeof gives the OID length only because bytes names an array; a pointer would yield the pointer
// size.
#define SKF_OID_ROW(text, bytes, kind, name, desc) {text, bytes, sizeof(bytes), kind, name, desc}
const pk_alg_row kPkAlgs[] = {
    SKF_OID_ROW("1.2.840.113549.1.1.1", kOidRsa, pk_alg_kind::rsa, "rsaEncryption", "RSA"),
    SKF_OID_ROW("1.2.840.10045.2.1", kOidEcPublicKey, pk_alg_kind::ec, "id-ecPublicKey", "Generic EC key"),
    SKF_OID_ROW("1.3.132.1.12", kOidEcDh, pk_alg_kind::ecdh, "id-ecDH", "EC key for ECDH"),
    SKF_OID_ROW("1.2.156.10197.1.301", kOidSm2, pk_alg_kind::sm2, "id-sm2", "SM2 key for GM"),
    SKF_OID_ROW("1.2.156.10197.1.301.1", kOidSm2_1, pk_alg_kind::sm2, "id-sm2", "SM2 key for GM"),
    SKF_OID_ROW("1.2.156.10197.1.301.2", kOidSm2_2, pk_alg_kind::sm2, "id-sm2", "SM2 key for GM"),
    SKF_OID_ROW("1.2.156.10197.1.301.3", kOidSm2_3, pk_alg_kind::sm2, "id-sm2", "SM2 key for GM"),
};
#undef SKF_OID_ROW

// The version is an explicit [0] element that may be absent, in which case 0 (v1) is reported and
// *p stays in place for the serial number. Other errors are the sum of a high-level X.509 code and
// a low-level ASN.1 code.
int get_version(unsigned char** p, const unsigned char* end, int* ver) {
    size_t len;
    int ret = mbedtls_asn1_get_tag(p, end, &len, MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_ASN1_CONSTRUCTED | 0);
    if (ret != 0) {
        if (ret == MBEDTLS_ERR_ASN1_UNEXPECTED_TAG) {
            *ver = 0;
            return 0;
        }
        return MBEDTLS_ERR_X509_INVALID_FORMAT + ret;
    }
    const unsigned char* vend = *p + len;
    if ((ret = mbedtls_asn1_get_int(p, vend, ver)) != 0) return MBEDTLS_ERR_X509_INVALID_VERSION + ret;
    if (*p != vend) return MBEDTLS_ERR_X509_INVALID_VERSION + MBEDTLS_ERR_ASN1_LENGTH_MISMATCH;
    return 0;
}

int get_dates(unsigned char** p, const unsigned char* end, mbedtls_x509_time* from, mbedtls_x509_time* to) {
    size_t len;
    int ret = mbedtls_asn1_get_tag(p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
    if (ret != 0) return MBEDTLS_ERR_X509_INVALID_DATE + ret;
    // Narrowing end to the sequence keeps both times inside it and lets the check below find
    // leftovers.
    end = *p + len;
    if ((ret = mbedtls_x509_get_time(p, end, from)) != 0) return ret;
    if ((ret = mbedtls_x509_get_time(p, end, to)) != 0) return ret;
    if (*p != end) return MBEDTLS_ERR_X509_INVALID_DATE + MBEDTLS_ERR_ASN1_LENGTH_MISMATCH;
    return 0;
}

int get_name(unsigned char** p, const unsigned char* end, mbedtls_x509_buf* raw, mbedtls_x509_name* name) {
    size_t len;
    // Taken before the tag is read, so the raw name includes its own header. An empty sequence is
    // accepted and leaves name as it was.
    raw->p = *p;
    int ret = mbedtls_asn1_get_tag(p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
    if (ret != 0) return MBEDTLS_ERR_X509_INVALID_FORMAT + ret;
    if (len && (ret = mbedtls_x509_get_name(p, *p + len, name)) != 0) return ret;
    raw->len = *p - raw->p;
    return 0;
}

// Optional [n] IMPLICIT element: skipped.
int skip_optional(unsigned char** p, const unsigned char* end, int n) {
    if (*p == end) return 0;
    size_t len;
    int ret = mbedtls_asn1_get_tag(p, end, &len, MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_ASN1_CONSTRUCTED | n);
    // A tag mismatch does not move *p, so the primitive form can be tried at the same place; if
    // that differs too, the element is absent.
    if (ret == MBEDTLS_ERR_ASN1_UNEXPECTED_TAG) {
        ret = mbedtls_asn1_get_tag(p, end, &len, MBEDTLS_ASN1_CONTEXT_SPECIFIC | n);
        if (ret == MBEDTLS_ERR_ASN1_UNEXPECTED_TAG) return 0;
    }
    if (ret != 0) return MBEDTLS_ERR_X509_INVALID_FORMAT + ret;
    *p += len;
    return 0;
}

bool same_buf(const mbedtls_x509_buf& a, const mbedtls_x509_buf& b) {
    // The length test avoids calling memcmp with the null pointers of empty buffers.
    return a.len == b.len && (a.len == 0 || std::memcmp(a.p, b.p, a.len) == 0);
}

// The tail after the key: unique identifiers, extensions (kept raw), outer signature algorithm and value.
int parse_tail(mbedtls_x509_crt* crt, unsigned char** p, const unsigned char* tbs_end,
               const unsigned char* crt_end, const mbedtls_x509_buf& sig_params1) {
    int ret;
    if (crt->version == 2 || crt->version == 3) {
        if ((ret = skip_optional(p, tbs_end, 1)) != 0) return ret;
        if ((ret = skip_optional(p, tbs_end, 2)) != 0) return ret;
    }
    if (crt->version == 3 && *p < tbs_end) {
        // mbedtls_x509_get_ext stops in front of the individual extensions, so *p is moved to the
        // end of the signed part without decoding them.
        if ((ret = mbedtls_x509_get_ext(p, tbs_end, &crt->v3_ext, 3)) != 0) return ret;
        *p = const_cast<unsigned char*>(tbs_end);
    }
    if (*p != tbs_end) return MBEDTLS_ERR_X509_INVALID_FORMAT + MBEDTLS_ERR_ASN1_LENGTH_MISMATCH;
    mbedtls_x509_buf sig_oid2, sig_params2;
    std::memset(&sig_params2, 0, sizeof(sig_params2));
    if ((ret = mbedtls_x509_get_alg(p, crt_end, &sig_oid2, &sig_params2)) != 0) return ret;
    // The algorithm is stated once inside the signed part and once outside it; OID, parameter tag
    // and parameter bytes must all agree.
    if (!same_buf(crt->sig_oid, sig_oid2) || sig_params1.tag != sig_params2.tag || !same_buf(sig_params1, sig_params2))
        return MBEDTLS_ERR_X509_SIG_MISMATCH;
    if ((ret = mbedtls_x509_get_sig(p, crt_end, &crt->sig)) != 0) return ret;
    if (*p != crt_end) return MBEDTLS_ERR_X509_INVALID_FORMAT + MBEDTLS_ERR_ASN1_LENGTH_MISMATCH;
    return 0;
}

// Fills one zeroed record. *has_key tells whether the key was parsed (RSA).
int parse_core(mbedtls_x509_crt* crt, const unsigned char* buf, size_t buflen, bool* has_key) {
    *has_key = false;
    unsigned char* copy = static_cast<unsigned char*>(mbedtls_calloc(1, buflen));
    if (copy == nullptr) return MBEDTLS_ERR_X509_ALLOC_FAILED;
    // The record's buffers point into this copy, so it must live as long as the record. own_buffer
    // makes mbedtls_x509_crt_free release it, also after an early error return.
    std::memcpy(copy, buf, buflen);
    crt->raw.p = copy;
    crt->raw.len = buflen;
    crt->own_buffer = 1;

    unsigned char* p = copy;
    const unsigned char* end = copy + buflen;
    size_t len;
    int ret = mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
    if (ret != 0) return MBEDTLS_ERR_X509_INVALID_FORMAT;
    const unsigned char* crt_end = p + len;
    // Bytes after the outer sequence are cut from the raw length, though they stay in the
    // allocation.
    crt->raw.len = crt_end - copy;

    crt->tbs.p = p;
    ret = mbedtls_asn1_get_tag(&p, crt_end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
    if (ret != 0) return MBEDTLS_ERR_X509_INVALID_FORMAT + ret;
    const unsigned char* tbs_end = p + len;
    crt->tbs.len = tbs_end - crt->tbs.p;

    mbedtls_x509_buf sig_params1;
    std::memset(&sig_params1, 0, sizeof(sig_params1));
    if ((ret = get_version(&p, tbs_end, &crt->version)) != 0) return ret;
    if ((ret = mbedtls_x509_get_serial(&p, tbs_end, &crt->serial)) != 0) return ret;
    if ((ret = mbedtls_x509_get_alg(&p, tbs_end, &crt->sig_oid, &sig_params1)) != 0) return ret;
    // The encoded value is one below the version number: 2 means v3. The increment also makes the
    // version non-zero, which x509_crt_parse_der relies on to tell a filled head from an empty
    // one.
    crt->version++;
    if (crt->version > 3) return MBEDTLS_ERR_X509_UNKNOWN_VERSION;
    if ((ret = get_name(&p, tbs_end, &crt->issuer_raw, &crt->issuer)) != 0) return ret;
    if ((ret = get_dates(&p, tbs_end, &crt->valid_from, &crt->valid_to)) != 0) return ret;
    if ((ret = get_name(&p, tbs_end, &crt->subject_raw, &crt->subject)) != 0) return ret;

    crt->pk_raw.p = p;
    ret = pk_parse_subpubkey(&p, tbs_end, &crt->pk);
    // Success without a key: the rest is not read, so pk_raw.len stays 0 and the extensions and
    // signature stay empty. *has_key remains false, which makes the caller skip the second parse.
    if (ret == kPkNoKeyImplementation) return 0;
    if (ret != 0) return ret;
    crt->pk_raw.len = p - crt->pk_raw.p;
    *has_key = true;
    return parse_tail(crt, &p, tbs_end, crt_end, sig_params1);
}

mbedtls_x509_crt* new_record() {
    auto* crt = static_cast<mbedtls_x509_crt*>(mbedtls_calloc(1, sizeof(mbedtls_x509_crt)));
    if (crt) mbedtls_x509_crt_init(crt);
    return crt;
}

// mbedtls_x509_crt_free releases what the record owns but not the record itself, which came from
// mbedtls_calloc.
void drop_record(mbedtls_x509_crt* crt) {
    mbedtls_x509_crt_free(crt);
    mbedtls_free(crt);
}

// The high-level X.509 part of an mbed TLS error code.
int high_level(int ret) { return -((-ret) & 0xFF80); }

}  // namespace

const pk_alg_row* pk_alg_find(const uint8_t* oid, size_t oid_len) {
    for (const pk_alg_row& row : kPkAlgs)
        if (row.oid_len == oid_len && std::memcmp(row.oid, oid, oid_len) == 0) return &row;
    return nullptr;
}

// Checks the outer structure itself and leaves only RSA keys to mbed TLS. *p moves during the
// checks and is set back to the start for RSA, because mbed TLS reads the element from its header.
int pk_parse_subpubkey(unsigned char** p, const unsigned char* end, mbedtls_pk_context* pk) {
    unsigned char* start = *p;
    size_t len;
    if (mbedtls_asn1_get_tag(p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0)
        return kPkNoKeyImplementation;
    const unsigned char* seq_end = *p + len;
    mbedtls_asn1_buf alg_oid, params;
    std::memset(&params, 0, sizeof(params));
    if (mbedtls_asn1_get_alg(p, seq_end, &alg_oid, &params) != 0) return kPkNoKeyImplementation;
    const pk_alg_row* row = pk_alg_find(alg_oid.p, alg_oid.len);
    if (row == nullptr) return kPkNoKeyImplementation;
    // RSA parameters may be NULL or missing; a missing element shows as tag 0.
    if (row->kind == pk_alg_kind::rsa &&
        !((params.tag == MBEDTLS_ASN1_NULL && params.len == 0) || params.tag == 0))
        return kPkNoKeyImplementation;
    if (mbedtls_asn1_get_bitstring_null(p, seq_end, &len) != 0) return kPkNoKeyImplementation;
    // Tested before the key kind, so for every listed algorithm a length mismatch is a real error
    // that refuses the certificate.
    if (*p + len != seq_end) return MBEDTLS_ERR_PK_INVALID_PUBKEY + MBEDTLS_ERR_ASN1_LENGTH_MISMATCH;
    if (row->kind != pk_alg_kind::rsa) {
        *p = const_cast<unsigned char*>(seq_end);
        return kPkNoKeyImplementation;
    }
    // RSA: the whole element again through mbed TLS, which checks the RSAPublicKey and leftovers.
    *p = start;
    return mbedtls_pk_parse_subpubkey(p, seq_end, pk);
}

int x509_crt_parse_der(mbedtls_x509_crt* chain, const unsigned char* buf, size_t buflen) {
    if (chain == nullptr || buf == nullptr || buflen == 0) return MBEDTLS_ERR_X509_BAD_INPUT_DATA;

    mbedtls_x509_crt* rec = new_record();
    if (rec == nullptr) return MBEDTLS_ERR_X509_ALLOC_FAILED;
    bool has_key = false;
    int ret = parse_core(rec, buf, buflen, &has_key);
    // Set only once an RSA key was parsed, even if parse_tail then failed.
    if (has_key) {
        // RSA keys: mbed TLS's own parse, which also decodes the extensions; its refusal stands unless
        // it only failed to know the signature algorithm.
        mbedtls_x509_crt* full = new_record();
        if (full == nullptr) {
            ret = MBEDTLS_ERR_X509_ALLOC_FAILED;
        } else {
            int full_ret = mbedtls_x509_crt_parse_der(full, buf, buflen);
            if (full_ret == 0) {
                // Only the record is exchanged. ret still holds the result of parse_core, so an
                // error from parse_tail refuses the certificate even though mbed TLS accepted it.
                drop_record(rec);
                rec = full;
            } else {
                drop_record(full);
                // With an unknown signature algorithm the first record is kept, with its
                // extensions raw, and ret stays as parse_core left it. Any other refusal replaces
                // ret.
                if (high_level(full_ret) != MBEDTLS_ERR_X509_UNKNOWN_SIG_ALG) ret = full_ret;
            }
        }
    }
    if (ret != 0) {
        drop_record(rec);
        return ret;
    }

    mbedtls_x509_crt* last = chain;
    while (last->next != nullptr) last = last->next;
    // A version of 0 marks a head that was initialised but never filled; parsed records have 1 to
    // 3.
    if (last == chain && chain->version == 0) {
        // An empty head takes the record itself.
        std::memcpy(chain, rec, sizeof(*rec));
        chain->next = nullptr;
        // The head now owns the buffers through the copied pointers, so only the outer structure
        // is freed. drop_record would release them under the head.
        mbedtls_free(rec);
    } else {
        // Ownership passes to the chain, and freeing the head with mbedtls_x509_crt_free later
        // releases this record too.
        last->next = rec;
    }
    return 0;
}

}  // namespace skf
