/*
 * Fills a certificate object's searchable attributes from its DER. The certificate is parsed into
 * a holder that frees it on return, and the helpers turn its fields into the forms PKCS#11
 * expects: a complete INTEGER for the serial, raw DER names for subject and issuer, eight digits
 * for a date. Nothing is set until parsing has succeeded, so input that fails to parse leaves the
 * object as it was.
 */
#include "pkcs11/certificates/certificate_attributes.h"

#include <mbedtls/oid.h>
#include <mbedtls/x509_crt.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "skf/crypto/x509_reader.h"

namespace pkcs11 {
namespace {

// A parsed certificate that lives for one call.
struct parsed_certificate {
    mbedtls_x509_crt crt;
    // Initialising first makes the free in the destructor valid even when parsing fails or never
    // fills the structure.
    parsed_certificate() { mbedtls_x509_crt_init(&crt); }
    ~parsed_certificate() { mbedtls_x509_crt_free(&crt); }
};

// The serial number INTEGER with its tag and length.
std::vector<uint8_t> serial_der(const mbedtls_x509_buf& serial) {
    std::vector<uint8_t> out{MBEDTLS_ASN1_INTEGER};
    size_t length = serial.len;
    // Below 128 the length is one byte. Above that, a byte of 0x80 plus the count comes first,
    // then the length, high byte first: 300 is 0x012C, collected as 2C 01 and written as 82 01 2C.
    if (length < 0x80) {
        out.push_back(static_cast<uint8_t>(length));
    } else {
        uint8_t digits[sizeof(size_t)];
        size_t count = 0;
        for (size_t rest = length; rest != 0; rest >>= 8) digits[count++] = static_cast<uint8_t>(rest);
        out.push_back(static_cast<uint8_t>(0x80 | count));
        while (count > 0) out.push_back(digits[--count]);
    }
    out.insert(out.end(), serial.p, serial.p + serial.len);
    return out;
}

// The first commonName's value of a Name, or null.
const mbedtls_x509_buf* name_find_cn(const mbedtls_x509_name* name) {
    for (; name != nullptr; name = name->next) {
        if (name->oid.p == nullptr || name->oid.len == 0) continue;
        char dotted[65];
        // A negative result, as for an OID too long for the buffer, skips the entry instead of
        // ending the search.
        int written = mbedtls_oid_get_numeric_string(dotted, sizeof(dotted), &name->oid);
        if (written > 0 && std::strcmp(dotted, "2.5.4.3") == 0) return &name->val;
    }
    return nullptr;
}

// The first commonName, else the value of the first attribute, else null.
const mbedtls_x509_buf* subject_label(const mbedtls_x509_crt& crt) {
    const mbedtls_x509_buf* cn = name_find_cn(&crt.subject);
    if (cn != nullptr) return cn;
    // The first name entry is embedded in the certificate, so an empty subject shows as a null OID
    // pointer rather than a null entry.
    return crt.subject.oid.p != nullptr ? &crt.subject.val : nullptr;
}

// CK_DATE: YYYYMMDD.
void set_date(pkcs11_object& object, CK_ATTRIBUTE_TYPE type, const mbedtls_x509_time& time) {
    // These ranges guarantee exactly eight digits, such as 20240307; a date outside them leaves
    // its attribute unset.
    if (time.year < 0 || time.year > 9999 || time.mon < 1 || time.mon > 12 || time.day < 1 || time.day > 31) return;
    char text[9];
    std::snprintf(text, sizeof(text), "%04d%02d%02d", time.year, time.mon, time.day);
    object.attributes.set(type, text, 8);
}

}  // namespace

CK_RV fill_certificate_attributes(const uint8_t* der, size_t length, pkcs11_object& object) {
    if (der == nullptr || length == 0) return CKR_OK;
    parsed_certificate parsed;
    if (skf::x509_crt_parse_der(&parsed.crt, der, length) != 0) return CKR_OK;
    const mbedtls_x509_crt& crt = parsed.crt;
    std::vector<uint8_t> serial = serial_der(crt.serial);
    object.attributes.set(CKA_SERIAL_NUMBER, serial.data(), serial.size());
    object.attributes.set(CKA_SUBJECT, crt.subject_raw.p, crt.subject_raw.len);
    if (const mbedtls_x509_buf* label = subject_label(crt)) object.attributes.set(CKA_LABEL, label->p, label->len);
    object.attributes.set(CKA_ISSUER, crt.issuer_raw.p, crt.issuer_raw.len);
    set_date(object, CKA_START_DATE, crt.valid_from);
    set_date(object, CKA_END_DATE, crt.valid_to);
    return CKR_OK;
}

}  // namespace pkcs11
