// Certificate attributes from certificates that OpenSSL makes: DER fields as OpenSSL encodes them,
// the label rule and the dates of UTCTime and GeneralizedTime validity.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkcs11/certificates/certificate_attributes.h"
#include "pkcs11/tests/support/attribute_text.h"

namespace {

using namespace pkcs11;
using p11test::attribute_text;

// Makes certificates with OpenSSL and compares what fill_certificate_attributes stores with the
// same fields encoded separately by OpenSSL. A Subject goes through make_certificate, which
// returns a Made holding the whole certificate beside its serial, subject and issuer as DER; the
// first test compares these byte for byte and checks label and dates as text. The second test
// passes damaged input and expects success with the object unchanged.
struct Subject {
    std::vector<std::pair<std::string, std::string>> entries;
};

std::vector<uint8_t> der_of_name(const X509_NAME* name) {
    unsigned char* p = nullptr;
    int n = i2d_X509_NAME(name, &p);
    std::vector<uint8_t> out(p, p + n);
    OPENSSL_free(p);
    return out;
}

struct Made {
    std::vector<uint8_t> der, serial, subject, issuer;
};

// A self-signed certificate; a key of "SM2" or "RSA".
Made make_certificate(const char* key_type, const Subject& subject, long serial, time_t from, time_t to) {
    // The key size is a variadic argument that OpenSSL reads as size_t, so a plain int would be
    // the wrong type here.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, key_type, key_type[0] == 'R' ? size_t{1024} : size_t{0});
    if (key == nullptr) key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "SM2");
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_NAME* name = X509_get_subject_name(x);
    // Entries are appended in order, each as its own name component, so with two CN entries
    // "first" stays ahead of "second".
    for (auto& e : subject.entries)
        X509_NAME_add_entry_by_txt(name, e.first.c_str(), MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(e.second.c_str()), -1, -1, 0);
    X509_set_issuer_name(x, name);
    // ASN1_TIME_set writes UTCTime for years up to 2049 and GeneralizedTime from 2050, so the case
    // from 2049 to 2060 has one of each.
    ASN1_TIME_set(X509_getm_notBefore(x), from);
    ASN1_TIME_set(X509_getm_notAfter(x), to);
    X509_set_pubkey(x, key);
    // The signature covers the fields set above, so signing has to come last.
    X509_sign(x, key, key_type[0] == 'R' ? EVP_sha256() : EVP_sm3());
    Made m;
    unsigned char* p = nullptr;
    int n = i2d_X509(x, &p);
    m.der.assign(p, p + n);
    OPENSSL_free(p);
    // With a null pointer i2d allocates the buffer itself; a pointer left over from the freed one
    // would be written through.
    p = nullptr;
    n = i2d_ASN1_INTEGER(X509_get_serialNumber(x), &p);
    m.serial.assign(p, p + n);
    OPENSSL_free(p);
    m.subject = der_of_name(X509_get_subject_name(x));
    m.issuer = der_of_name(X509_get_issuer_name(x));
    X509_free(x);
    EVP_PKEY_free(key);
    return m;
}

std::vector<uint8_t> bytes(const pkcs11_object& o, CK_ATTRIBUTE_TYPE t) {
    const pkcs11_attribute* a = o.attributes.find(t);
    // A missing attribute reads as empty, so comparing it with an encoded field fails the test
    // instead of dereferencing null.
    return a ? a->value : std::vector<uint8_t>{};
}

time_t utc(int y, int m, int d) {
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = 12;
    // timegm takes the fields as UTC, so the expected dates do not depend on the machine's time
    // zone.
    return timegm(&t);
}

TEST(CertificateAttributes, FieldsLabelAndDates) {
    struct Case {
        const char* key;
        Subject subject;
        long serial;
        time_t from, to;
        std::string label, start, end;
    } cases[] = {
        {"RSA", {{{"C", "CN"}, {"O", "Org"}, {"CN", "first"}, {"CN", "second"}}}, 0x1234567, utc(2017, 3, 5),
         utc(2027, 12, 31), "first", "20170305", "20271231"},
        {"RSA", {{{"C", "CN"}, {"O", "Org"}}}, 1, utc(2020, 1, 9), utc(2051, 6, 1), "CN", "20200109", "20510601"},
        {"SM2", {{{"CN", "sm2 holder"}}}, 0x7FFFFFFF, utc(2049, 12, 31), utc(2060, 2, 29), "sm2 holder",
         "20491231", "20600229"},
    };
    for (const Case& c : cases) {
        Made m = make_certificate(c.key, c.subject, c.serial, c.from, c.to);
        pkcs11_object object(0);
        ASSERT_EQ(fill_certificate_attributes(m.der.data(), m.der.size(), object), CKR_OK);
        // The expected bytes include tag and length: serial 0x1234567 is 02 04 01 23 45 67.
        EXPECT_EQ(bytes(object, CKA_SERIAL_NUMBER), m.serial) << c.label;
        EXPECT_EQ(bytes(object, CKA_SUBJECT), m.subject) << c.label;
        EXPECT_EQ(bytes(object, CKA_ISSUER), m.issuer) << c.label;
        EXPECT_EQ(attribute_text(object, CKA_LABEL), c.label);
        EXPECT_EQ(attribute_text(object, CKA_START_DATE), c.start) << c.label;
        EXPECT_EQ(attribute_text(object, CKA_END_DATE), c.end) << c.label;
    }
}

TEST(CertificateAttributes, ValuesThatAreNotCertificatesSetNothing) {
    Made m = make_certificate("RSA", {{{"CN", "x"}}}, 5, utc(2020, 1, 1), utc(2030, 1, 1));
    std::vector<std::vector<uint8_t>> values = {
        {}, {0x30}, {0x30, 0x82, 0xFF, 0xFF}, std::vector<uint8_t>(m.der.begin(), m.der.begin() + m.der.size() / 2)};
    std::vector<uint8_t> flipped = m.der;
    // The outer length starts with 0x82, two length bytes; the flip makes it 0x83, three.
    flipped[1] ^= 0x01;
    values.push_back(flipped);
    for (const auto& v : values) {
        pkcs11_object object(0);
        object.attributes.set_ulong(CKA_CLASS, CKO_CERTIFICATE);
        EXPECT_EQ(fill_certificate_attributes(v.data(), v.size(), object), CKR_OK);
        // The one attribute left is the class set above.
        EXPECT_EQ(object.attributes.all().size(), 1u) << v.size();
    }
}

}  // namespace
