/*
 * Tests the DER reader, the timestamp parsers and the signed message parsers, mostly by parsing
 * the same bytes with OpenSSL and comparing fields. Input comes from three sources: small items
 * assembled with Tlv and Cat, files that a shell script generates once for the suite, and a
 * hand-built GM/T message around one of the generated certificates. The parsers hand out heap
 * memory, so each successful parse is paired with its matching free function or with free.
 * OpenSSL's fields are borrowed from the parsed object, which is therefore released after the
 * comparisons. The last test feeds damaged input to exercise the length checks.
 */
#include "clientapi/codec/TimeStampParser.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// A file that cannot be opened yields an empty vector and no error, so a missing fixture shows up
// later as a parse failure or an empty field.
Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    return Bytes(text.begin(), text.end());
}

// Null pointers and lengths of zero or less become an empty vector, so an absent field compares
// equal to an empty one. Tests that must tell them apart check the pointer itself.
Bytes Span(const void* p, int n)
{
    const BYTE* b = static_cast<const BYTE*>(p);
    return n > 0 && b ? Bytes(b, b + n) : Bytes();
}

std::string Text(const void* p, int n)
{
    return n > 0 && p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

// DER item with the shortest length form.
Bytes Tlv(BYTE tag, const Bytes& value)
{
    Bytes out{tag};
    size_t n = value.size();
    if (n < 0x80) {
        out.push_back(static_cast<BYTE>(n));
    } else {
        // Long form: the first byte is 0x80 plus the number of length bytes, which follow with the
        // most significant first. A value of 200 bytes gets 81 C8, one of 300 bytes gets 82 01 2C.
        Bytes len;
        for (size_t v = n; v; v >>= 8)
            len.insert(len.begin(), static_cast<BYTE>(v));
        out.push_back(static_cast<BYTE>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Str(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// These constants are complete items with tag 0x06 and length, ready to be joined with Cat.
// AlgorithmNameFromOid takes the bare identifier bytes instead, which is why its table spells them
// out without a header.
const Bytes kOidSm3 = Tlv(0x06, {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x11});
const Bytes kOidSm2Sign = Tlv(0x06, {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D, 0x01});
const Bytes kOidGmData = Tlv(0x06, {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x06, 0x01, 0x04, 0x02, 0x01});
const Bytes kOidGmSigned = Tlv(0x06, {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x06, 0x01, 0x04, 0x02, 0x02});
const Bytes kOidData = Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01});
const Bytes kOidSigningTime = Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05});
const Bytes kOidAlgProtect = Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x34});

// Running the fixture script is done once for the suite; the tests share the resulting directory
// and only read from it.
class DerFixtures : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/qivoder-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = new std::string(tmpl);
        // Without the environment variable the script is looked up relative to the current
        // directory, so the tests must then be started from the source root.
        const char* src = getenv("SUITE_SOURCE_DIR");
        std::string script = std::string(src ? src : ".") + "/clientapi/tests/codec/make_pkcs7_fixtures.sh";
        // The single quotes keep a path with spaces together as one shell argument.
        std::string cmd = "sh '" + script + "' '" + *dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0) << "fixture script failed, see " << *dir_ << "/fixtures.log";
    }
    static void TearDownTestSuite()
    {
        std::string cmd = "rm -rf '" + *dir_ + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        delete dir_;
    }
    static Bytes File(const char* name) { return ReadFile(*dir_ + "/" + name); }

    // A GM/T signed message built by hand around a real certificate.
    static Bytes GmMessage(bool detached, bool withCrls = false)
    {
        Bytes cert = File("signer.der");
        // A detached message keeps the content type but leaves out the [0] element with the OCTET
        // STRING, and that absence is what marks it as detached.
        Bytes eci = detached ? Tlv(0x30, kOidGmData)
                             : Tlv(0x30, Cat({kOidGmData, Tlv(0xA0, Tlv(0x04, Str("gm content")))}));
        // The issuer and serial slot holds just an INTEGER 7 and the signature is plain text. The
        // parsers still accept the message, so a zero result means that the structure could be
        // read, not that the signature was verified or matched to the certificate.
        Bytes signer = Tlv(0x30, Cat({Tlv(0x02, {1}), Tlv(0x30, Tlv(0x02, {7})), Tlv(0x30, kOidSm3),
                                      Tlv(0x30, kOidSm2Sign), Tlv(0x04, Str("sm2-signature"))}));
        // An empty vector adds nothing in Cat, so without CRLs the optional [1] field is missing
        // entirely and not present with length zero.
        Bytes crls = withCrls ? Tlv(0xA1, Tlv(0x30, Str("crl"))) : Bytes();
        Bytes sd = Tlv(0x30, Cat({Tlv(0x02, {1}), Tlv(0x31, Tlv(0x30, kOidSm3)), eci, Tlv(0xA0, cert), crls,
                                  Tlv(0x31, signer)}));
        return Tlv(0x30, Cat({kOidGmSigned, Tlv(0xA0, sd)}));
    }

    // Set before the first test of the suite runs and deleted after the last, so File must not be
    // called outside that span.
    static std::string* dir_;
};

std::string* DerFixtures::dir_ = nullptr;

TEST(DerReader, ReadTlvTable)
{
    // The remainder counts everything after the header, not just the value: the row with value
    // length 3 and one trailing byte expects 4. A length in a longer form than necessary is
    // accepted, as in 81 05. The tag must match as a whole byte, so 0xA0 does not pass for 0x80
    // although only the constructed bit differs.
    struct Row {
        Bytes in;
        BYTE tag;
        int result;
        int header;
        int value;
        int remainder;
    } rows[] = {
        {{0x30, 0x81, 0x05, 1, 2, 3, 4, 5}, 0x30, 0, 3, 5, 5},
        {{0x30, 0x88, 1, 2, 3, 4, 5, 6, 7, 8}, 0x30, 0, 10, 0, 0},
        {{0x30, 0x03, 1, 2, 3, 0xFF}, 0x30, 0, 2, 3, 4},
        {{0x30, 0x00}, 0x30, 0, 2, 0, 0},
        {{0x30, 0x05, 0x01}, 0x30, DER_E_OVERRUN, 0, 0, 0},
        {{0x30, 0x84, 0x00, 0x01}, 0x30, DER_E_OVERRUN, 0, 0, 0},  // length bytes cut off
        {{0x30, 0x82, 0xFF, 0xFF, 0}, 0x30, DER_E_OVERRUN, 0, 0, 0},
        {{0x30, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x30, DER_E_OVERRUN, 0, 0, 0},
        {{0x30}, 0x30, DER_E_SHORT, 0, 0, 0},
        {{0x31, 0x00}, 0x30, DER_E_TAG, 0, 0, 0},
        {{0xA0, 0x00}, 0x80, DER_E_TAG, 0, 0, 0},
    };
    for (const Row& r : rows) {
        Bytes in(r.in);
        // The start value is a pointer that is neither null nor valid, so the null expected for an
        // empty remainder must have been stored by ReadTlv.
        BYTE* rest = reinterpret_cast<BYTE*>(1);
        int restLen = -1, value = -1, header = -1;
        EXPECT_EQ(ReadTlv(in.data(), static_cast<int>(in.size()), r.tag, &rest, &restLen, &value, &header), r.result);
        // Leaving here also skips the free below, which matters because after a failure rest may
        // still hold the invalid start value.
        if (r.result != 0)
            continue;
        EXPECT_EQ(header, r.header);
        EXPECT_EQ(value, r.value);
        EXPECT_EQ(restLen, r.remainder);
        if (r.remainder == 0) {
            EXPECT_EQ(rest, nullptr);
        } else {
            ASSERT_NE(rest, nullptr);
            // The remainder is a separate heap copy that starts right after the header, and the
            // caller has to free it.
            EXPECT_EQ(Span(rest, restLen), Bytes(in.begin() + header, in.end()));
        }
        free(rest);
    }
}

TEST(DerReader, AlgorithmNames)
{
    // Three outcomes are covered: a known digest name, success with a null name, and
    // DER_E_ALGORITHM. Extra bytes after a known identifier can still give its name, as in the
    // second row, while an identifier cut short by a byte, as in the last row, is refused.
    struct Row {
        Bytes oid;
        int result;
        const char* name;
    } rows[] = {
        {{0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x11}, 0, "SM3"},
        {{0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x11, 0x02}, 0, "SM3"},
        {{0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D, 0x03}, 0, "SM2-EVP"},
        {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, 0, "SHA384"},
        {{0x2B, 0x0E, 0x03, 0x02, 0x1A}, 0, "SHA1"},
        {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x02}, 0, "MD2"},
        {{0x2B, 0x65, 0x70}, 0, nullptr},
        {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}, DER_E_ALGORITHM, nullptr},
        {{0x2B, 0x0E, 0x03, 0x02}, DER_E_ALGORITHM, nullptr},
    };
    for (const Row& r : rows) {
        // The start value shows that the function stores null itself, also when it returns an
        // error.
        const char* name = "unset";
        EXPECT_EQ(AlgorithmNameFromOid(r.oid.data(), static_cast<int>(r.oid.size()), &name), r.result);
        if (r.name)
            EXPECT_STREQ(name, r.name);
        else
            EXPECT_EQ(name, nullptr);
    }
}

TEST(DerReader, SigningTimeCenturyAndExactIdentifiers)
{
    // Tag 0x17 is UTCTime with a two-digit year, so the parser puts the century in front; 48 and
    // 49 sit on either side of the switch. Tag 0x18 is GeneralizedTime, which already has four
    // digits and must come through unchanged.
    struct Row {
        BYTE tag;
        std::string time;
        std::string expected;
    } rows[] = {
        {0x17, "490101000000Z", "19490101000000Z"},
        {0x17, "480101000000Z", "20480101000000Z"},
        {0x17, "230101120000Z", "20230101120000Z"},
        {0x18, "20230101120000Z", "20230101120000Z"},
    };
    for (const Row& r : rows) {
        // The algorithm-protection attribute (…1.9.52) comes first and must not be taken for the time.
        Bytes attrs = Tlv(0x31, Cat({Tlv(0x30, Cat({kOidAlgProtect, Tlv(0x31, Tlv(0x30, Tlv(0x30, kOidSm3)))})),
                                     Tlv(0x30, Cat({kOidSigningTime, Tlv(0x31, Tlv(r.tag, Str(r.time)))}))}));
        SignedAttrFields out = {};
        EXPECT_EQ(ParseSignedAttributes(attrs.data(), static_cast<int>(attrs.size()), &out), 0);
        EXPECT_EQ(Text(out.pszSigningTime, out.iSigningTimeLen), r.expected);
        FreeSignedAttributes(&out);
        // Freeing also resets the pointer, so the structure does not keep a stale address.
        EXPECT_EQ(out.pszSigningTime, nullptr);
    }
}

TEST(DerReader, ResponseStatus)
{
    // The bytes are 30 05 30 03 02 01 00: a response with status 0 and nothing after it. That
    // counts as success with a null token and length 0, so callers must check the token as well as
    // the result.
    Bytes granted = Tlv(0x30, Tlv(0x30, Tlv(0x02, {0})));
    BYTE* token = nullptr;
    int tokenLen = -1;
    EXPECT_EQ(UnwrapTimeStampResponse(granted.data(), static_cast<int>(granted.size()), &token, &tokenLen), 0);
    EXPECT_EQ(tokenLen, 0);
    EXPECT_EQ(token, nullptr);
    // Status 0 and, further down, 1 are accepted; these values must be reported as a refused
    // request.
    for (BYTE status : {2, 3, 5}) {
        Bytes rejected = Tlv(0x30, Tlv(0x30, Tlv(0x02, {status})));
        EXPECT_EQ(UnwrapTimeStampResponse(rejected.data(), static_cast<int>(rejected.size()), &token, &tokenLen),
                  DER_E_TS_STATUS);
    }
    // The optional text after the status number has to be skipped to find the token. "TOKEN" is
    // not valid DER, which shows that the unwrapping copies the rest as it stands and leaves its
    // parsing to the next stage.
    Bytes textAndToken = Tlv(0x30, Cat({Tlv(0x30, Cat({Tlv(0x02, {1}), Tlv(0x30, Tlv(0x0C, Str("ok")))})),
                                         Str("TOKEN")}));
    EXPECT_EQ(UnwrapTimeStampResponse(textAndToken.data(), static_cast<int>(textAndToken.size()), &token, &tokenLen),
              0);
    EXPECT_EQ(Text(token, tokenLen), "TOKEN");
    free(token);
    // The text item claims 9 bytes where one is left. A granted status does not excuse it, so the
    // status information must be walked to its end.
    Bytes badText = Tlv(0x30, Tlv(0x30, Cat({Tlv(0x02, {0}), Bytes{0x30, 0x09, 0x0C}})));
    EXPECT_EQ(UnwrapTimeStampResponse(badText.data(), static_cast<int>(badText.size()), &token, &tokenLen),
              DER_E_OVERRUN);
}

TEST_F(DerFixtures, TimeStampTokenAgreesWithOpenSsl)
{
    for (const char* name : {"full", "bare"}) {
        SCOPED_TRACE(name);
        Bytes tokenDer = File((std::string(name) + ".tst").c_str());
        ASSERT_FALSE(tokenDer.empty());
        // d2i_PKCS7 advances the pointer it is given, so it gets a copy and tokenDer stays usable
        // for the parser under test.
        const unsigned char* p = tokenDer.data();
        PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(tokenDer.size()));
        ASSERT_NE(p7, nullptr);
        PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
        ASN1_OCTET_STRING* md = PKCS7_digest_from_attributes(PKCS7_get_signed_attributes(si));
        ASN1_TYPE* st = PKCS7_get_signed_attribute(si, NID_pkcs9_signingTime);
        // The timestamp content type is not one of those the PKCS7 structure has a field for, so
        // OpenSSL keeps the content as a generic value holding an OCTET STRING.
        ASN1_OCTET_STRING* tstInfo = p7->d.sign->contents->d.other->value.octet_string;

        TimeStampInfo info = {};
        ASSERT_EQ(ParseTimeStampToken(tokenDer.data(), static_cast<int>(tokenDer.size()), &info), 0);
        EXPECT_STREQ(info.pszDigestAlg, "SHA256");
        EXPECT_EQ(Span(info.pbTstInfo, info.iTstInfoLen), Span(tstInfo->data, tstInfo->length));
        // From a token alone the hash is the message digest attribute, which covers the TSTInfo.
        // The response parser fills the same field with the hash of the stamped data instead.
        EXPECT_EQ(Span(info.pbHash, info.iHashLen), Span(md->data, md->length));
        ASSERT_NE(st, nullptr);
        // OpenSSL returns the raw UTCTime with a two-digit year, so the century is added before
        // comparing.
        EXPECT_EQ(Text(info.pszSigningTime, info.iSigningTimeLen),
                  "20" + Text(st->value.utctime->data, st->value.utctime->length));
        EXPECT_EQ(Span(info.pbSignature, info.iSignatureLen), Span(si->enc_digest->data, si->enc_digest->length));
        STACK_OF(X509)* certs = p7->d.sign->cert;
        if (std::string(name) == "full") {
            ASSERT_GT(sk_X509_num(certs), 0);
            unsigned char* der = nullptr;
            // With a null output pointer i2d_X509 allocates the buffer itself, and it must go back
            // through OPENSSL_free.
            int derLen = i2d_X509(sk_X509_value(certs, 0), &der);
            EXPECT_EQ(Span(info.pbCert, info.iCertLen), Span(der, derLen));
            OPENSSL_free(der);
        } else {
            // The "bare" token carries no certificate; that is not an error and leaves the field
            // null with length 0.
            EXPECT_EQ(info.pbCert, nullptr);
            EXPECT_EQ(info.iCertLen, 0);
        }
        // The generation time lies inside the TSTInfo, which the token parser hands out unparsed
        // in pbTstInfo. The response parser does the reverse: it fills pszGenTime and leaves
        // pbTstInfo null.
        EXPECT_EQ(info.pszGenTime, nullptr);
        FreeTimeStampInfo(&info);
        // md, st, tstInfo, si and certs all point into p7, so it can go only after the last
        // comparison.
        PKCS7_free(p7);
    }
}

TEST_F(DerFixtures, TimeStampResponseAgreesWithOpenSsl)
{
    for (const char* name : {"full", "bare"}) {
        SCOPED_TRACE(name);
        Bytes respDer = File((std::string(name) + ".tsr").c_str());
        const unsigned char* p = respDer.data();
        TS_RESP* resp = d2i_TS_RESP(nullptr, &p, static_cast<long>(respDer.size()));
        ASSERT_NE(resp, nullptr);
        TS_TST_INFO* tst = TS_RESP_get_tst_info(resp);
        ASN1_OCTET_STRING* hashed = TS_MSG_IMPRINT_get_msg(TS_TST_INFO_get_msg_imprint(tst));
        const ASN1_GENERALIZEDTIME* gen = TS_TST_INFO_get_time(tst);

        TimeStampInfo info = {};
        ASSERT_EQ(ParseTimeStampResponse(respDer.data(), static_cast<int>(respDer.size()), &info), 0);
        EXPECT_STREQ(info.pszDigestAlg, "SHA256");
        EXPECT_EQ(Span(info.pbHash, info.iHashLen), Span(hashed->data, hashed->length));
        EXPECT_EQ(Text(info.pszGenTime, info.iGenTimeLen), Text(gen->data, gen->length));
        EXPECT_EQ(info.pbTstInfo, nullptr);
        // Fourteen digits and the final Z, which means the century has already been added.
        EXPECT_EQ(info.iSigningTimeLen, 15);
        EXPECT_GT(info.iSignatureLen, 200);
        FreeTimeStampInfo(&info);

        // The TSTInfo fields themselves.
        BYTE* token = nullptr;
        int tokenLen = 0;
        // Repeats the stages one at a time: the response is unwrapped to a token, the token is
        // parsed to signed data, and its content is parsed as TSTInfo. Each stage allocates its
        // own results, which are released separately at the end of the loop.
        ASSERT_EQ(UnwrapTimeStampResponse(respDer.data(), static_cast<int>(respDer.size()), &token, &tokenLen), 0);
        EXPECT_EQ(Span(token, tokenLen), File((std::string(name) + ".tst").c_str()));
        SignedDataFields sd = {};
        ASSERT_EQ(ParseContentInfo(token, tokenLen, &sd), 0);
        TstInfoFields fields = {};
        ASSERT_EQ(ParseTstInfo(sd.pbContent, sd.iContentLen, &fields), 0);
        EXPECT_EQ(ASN1_INTEGER_get(fields.version), 1);
        char policy[64];
        // The last argument asks for the dotted number and not a registered name, so the text does
        // not depend on OpenSSL's name table.
        OBJ_obj2txt(policy, sizeof policy, fields.policy, 1);
        EXPECT_STREQ(policy, "1.2.3.4.1");
        EXPECT_EQ(ASN1_INTEGER_cmp(fields.serialNumber, TS_TST_INFO_get_serial(tst)), 0);
        EXPECT_EQ(ASN1_STRING_cmp(fields.hashedMessage, hashed), 0);
        EXPECT_EQ(OBJ_cmp(fields.hashAlgorithm,
                          TS_MSG_IMPRINT_get_algo(TS_TST_INFO_get_msg_imprint(tst))->algorithm),
                  0);
        if (std::string(name) == "full") {
            ASSERT_NE(fields.nonce, nullptr);
            EXPECT_EQ(ASN1_INTEGER_cmp(fields.nonce, TS_TST_INFO_get_nonce(tst)), 0);
            // The field keeps the DER header of the name. For a name under 128 bytes that is one
            // tag byte and one length byte, so the text starts at offset 2 and the field is 10
            // bytes long for "Test TSA".
            ASSERT_GT(fields.iTsaNameLen, 2);
            EXPECT_EQ(Text(fields.pbTsaName + 2, fields.iTsaNameLen - 2), "Test TSA");
        } else {
            EXPECT_EQ(fields.nonce, nullptr);
            EXPECT_EQ(fields.pbTsaName, nullptr);
        }
        FreeTstInfo(&fields);
        FreeSignedData(&sd);
        free(token);
        TS_RESP_free(resp);
    }
}

TEST_F(DerFixtures, SignedMessagesFromOpenSslCms)
{
    Bytes signerCert = File("signer.der");
    Bytes caCert;
    {
        Bytes pem = File("ca.crt");
        // The memory BIO reads from pem without copying it, so pem must stay alive until the BIO
        // is freed.
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        unsigned char* der = nullptr;
        int n = i2d_X509(ca, &der);
        caCert = Span(der, n);
        OPENSSL_free(der);
        X509_free(ca);
        BIO_free(bio);
    }
    // The certs column is used for its total size only, because the message may hold the same
    // certificates in another order. The content comparison uses the order OpenSSL finds in the
    // message.
    struct Row {
        const char* file;
        int result;
        int detached;
        std::string content;
        Bytes certs;
        const char* alg;
    } rows[] = {
        {"attached.p7", 0, 0, "hello time stamp", signerCert, "SHA256"},
        {"detached.p7", 0, 1, "", signerCert, "SHA1"},
        {"twocerts.p7", 0, 0, "hello time stamp", Cat({signerCert, caCert}), "SHA512"},
        {"withattrs.p7", 0, 0, "hello time stamp", Cat({signerCert, caCert}), "SHA256"},
        {"smime.p7", 0, 0, "hello time stamp", signerCert, "SHA256"},
        {"detachedattrs.p7", 0, 1, "", signerCert, "SHA1"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        Bytes firstCert;
        Bytes der = File(r.file);
        const unsigned char* p = der.data();
        PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(p7, nullptr);
        PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
        // The certificates in the order the message holds them (a DER SET OF is sorted).
        Bytes heldCerts;
        for (int i = 0; i < sk_X509_num(p7->d.sign->cert); ++i) {
            unsigned char* certDer = nullptr;
            int n = i2d_X509(sk_X509_value(p7->d.sign->cert, i), &certDer);
            Bytes one = Span(certDer, n);
            heldCerts.insert(heldCerts.end(), one.begin(), one.end());
            if (i == 0)
                firstCert = one;
            OPENSSL_free(certDer);
        }
        if (!r.certs.empty()) {
            EXPECT_EQ(heldCerts.size(), r.certs.size());
        }

        // The start values differ from the expected results where that is possible, so an output
        // the parser forgets to set is noticed.
        int detached = -1, contentLen = -1, certsLen = -1, sigLen = -1;
        BYTE *content = nullptr, *certs = nullptr, *sig = nullptr;
        const char* alg = nullptr;
        int result = ParseSignedMessage(der.data(), static_cast<int>(der.size()), &detached, &content, &contentLen,
                                        &certs, &certsLen, &alg, &sig, &sigLen);
        EXPECT_EQ(result, r.result);
        if (r.result == 0) {
            EXPECT_EQ(detached, r.detached);
            EXPECT_EQ(Text(content, contentLen), r.content);
            // The certificates come back as one block, their DER encodings placed one after
            // another without a count, in message order.
            EXPECT_EQ(Span(certs, certsLen), heldCerts);
            EXPECT_STREQ(alg, r.alg);
            EXPECT_EQ(Span(sig, sigLen), Span(si->enc_digest->data, si->enc_digest->length));
        } else {
            EXPECT_EQ(content, nullptr);
            EXPECT_EQ(certs, nullptr);
            EXPECT_EQ(sig, nullptr);
        }
        // free accepts null, so detached rows without content need no branch here.
        free(content);
        free(certs);
        free(sig);

        // The full SignedData reader accepts signed attributes and hands them out as a SET.
        SignedDataFields sd = {};
        // The two readers differ on detached messages: ParseSignedMessage succeeds and sets its
        // flag, whereas this one requires content and reports DER_E_SHORT when there is none.
        EXPECT_EQ(ParseContentInfo(der.data(), static_cast<int>(der.size()), &sd), r.detached ? DER_E_SHORT : 0);
        if (!r.detached) {
            EXPECT_EQ(Text(sd.pbContent, sd.iContentLen), "hello time stamp");
            ASSERT_NE(sd.pCert, nullptr);
            unsigned char* certDer = nullptr;
            int n = i2d_X509(sd.pCert, &certDer);
            // With several certificates pCert is the first one held in the message, which is not
            // necessarily the first in the table.
            EXPECT_EQ(Span(certDer, n), firstCert);
            OPENSSL_free(certDer);
            EXPECT_EQ(Span(sd.signer.pbSignature, sd.signer.iSignatureLen),
                      Span(si->enc_digest->data, si->enc_digest->length));
            // Of the attached messages these two carry signed attributes. For the others the
            // pointer must stay null.
            if (std::string(r.file) == "withattrs.p7" || std::string(r.file) == "smime.p7") {
                ASSERT_NE(sd.signer.pbSignedAttrs, nullptr);
                // Inside the message the attributes carry a context tag in place of the SET tag.
                // It has to be changed to 0x31 here, since ParseSignedAttributes is given a SET.
                EXPECT_EQ(sd.signer.pbSignedAttrs[0], 0x31);
                SignedAttrFields attrs = {};
                EXPECT_EQ(ParseSignedAttributes(sd.signer.pbSignedAttrs, sd.signer.iSignedAttrsLen, &attrs), 0);
                ASN1_TYPE* st = PKCS7_get_signed_attribute(si, NID_pkcs9_signingTime);
                ASN1_OCTET_STRING* md = PKCS7_digest_from_attributes(PKCS7_get_signed_attributes(si));
                EXPECT_EQ(Text(attrs.pszSigningTime, attrs.iSigningTimeLen),
                          "20" + Text(st->value.utctime->data, st->value.utctime->length));
                EXPECT_EQ(Span(attrs.pbMessageDigest, attrs.iMessageDigestLen), Span(md->data, md->length));
                FreeSignedAttributes(&attrs);
            } else {
                EXPECT_EQ(sd.signer.pbSignedAttrs, nullptr);
            }
        }
        // This also runs after a failed parse, so the structure must start zeroed and be left in a
        // state that can be freed.
        FreeSignedData(&sd);
        PKCS7_free(p7);
    }
    // Enveloped data is a well-formed message of another content type, so it must get its own
    // error code and not a general parse failure.
    Bytes enveloped = File("enveloped.p7");
    SignedDataFields sd = {};
    EXPECT_EQ(ParseContentInfo(enveloped.data(), static_cast<int>(enveloped.size()), &sd), DER_E_NOT_SIGNED);
}

TEST_F(DerFixtures, GmContentTypes)
{
    // OpenSSL is not used for comparison here; the expected values are the pieces that GmMessage
    // put in.
    Bytes message = GmMessage(false);
    SignedDataFields sd = {};
    ASSERT_EQ(ParseContentInfo(message.data(), static_cast<int>(message.size()), &sd), 0);
    EXPECT_STREQ(sd.pszDigestAlg, "SM3");
    EXPECT_EQ(sd.iVersion, 1);
    EXPECT_EQ(Text(sd.pbContent, sd.iContentLen), "gm content");
    EXPECT_NE(sd.pCert, nullptr);
    EXPECT_STREQ(sd.signer.pszDigestAlg, "SM3");
    EXPECT_EQ(Text(sd.signer.pbSignature, sd.signer.iSignatureLen), "sm2-signature");
    FreeSignedData(&sd);
    EXPECT_EQ(sd.pCert, nullptr);

    // A detached message succeeds here with the flag set and empty content, while certificate,
    // algorithm and signature are still delivered.
    for (bool detachedMessage : {false, true}) {
        Bytes der = GmMessage(detachedMessage);
        int detached = -1, contentLen = 0, certsLen = 0, sigLen = 0;
        BYTE *content = nullptr, *certs = nullptr, *sig = nullptr;
        const char* alg = nullptr;
        ASSERT_EQ(ParseSignedMessage(der.data(), static_cast<int>(der.size()), &detached, &content, &contentLen,
                                     &certs, &certsLen, &alg, &sig, &sigLen),
                  0);
        EXPECT_EQ(detached, detachedMessage ? 1 : 0);
        EXPECT_EQ(Text(content, contentLen), detachedMessage ? "" : "gm content");
        EXPECT_EQ(Span(certs, certsLen), File("signer.der"));
        EXPECT_STREQ(alg, "SM3");
        EXPECT_EQ(Text(sig, sigLen), "sm2-signature");
        free(content);
        free(certs);
        free(sig);
    }
}

TEST_F(DerFixtures, ArgumentChecksOfSignedMessage)
{
    Bytes der = GmMessage(false);
    // The outputs stay uninitialised through the refused calls and are neither read nor freed
    // after them. They count as valid only once the ASSERT_EQ further down has passed.
    int d, n1, n2, n3;
    BYTE *b1, *b2, *b3;
    const char* alg;
    const BYTE* p = der.data();
    int len = static_cast<int>(der.size());
    // Each call spoils exactly one argument, and each kind of mistake has its own code, so a
    // change in the checks shows which one moved.
    EXPECT_EQ(ParseSignedMessage(nullptr, len, &d, &b1, &n1, &b2, &n2, &alg, &b3, &n3), PKCS7_E_NO_DATA);
    EXPECT_EQ(ParseSignedMessage(p, 0, &d, &b1, &n1, &b2, &n2, &alg, &b3, &n3), PKCS7_E_BAD_LENGTH);
    EXPECT_EQ(ParseSignedMessage(p, len, &d, nullptr, &n1, &b2, &n2, &alg, &b3, &n3), PKCS7_E_NO_CONTENT_OUT);
    EXPECT_EQ(ParseSignedMessage(p, len, &d, &b1, &n1, nullptr, &n2, &alg, &b3, &n3), PKCS7_E_NO_CERTS_OUT);
    EXPECT_EQ(ParseSignedMessage(p, len, &d, &b1, &n1, &b2, &n2, nullptr, &b3, &n3), PKCS7_E_NO_ALGORITHM_OUT);
    EXPECT_EQ(ParseSignedMessage(p, len, &d, &b1, &n1, &b2, &n2, &alg, nullptr, &n3), PKCS7_E_NO_SIGNATURE_OUT);
    // crls before the signerInfos: skipped by both readers.
    Bytes withCrls = GmMessage(false, true);
    p = withCrls.data();
    len = static_cast<int>(withCrls.size());
    ASSERT_EQ(ParseSignedMessage(p, len, &d, &b1, &n1, &b2, &n2, &alg, &b3, &n3), 0);
    EXPECT_EQ(Text(b1, n1), "gm content");
    EXPECT_EQ(Text(b3, n3), "sm2-signature");
    free(b1);
    free(b2);
    free(b3);
    SignedDataFields sd = {};
    EXPECT_EQ(ParseContentInfo(p, len, &sd), 0);
    FreeSignedData(&sd);
}

// Every cut of a real token, with the outer length patched to match, is refused; every corrupted
// length byte is read without leaving the input.
TEST_F(DerFixtures, TruncatedAndOverlongTokens)
{
    Bytes token = File("full.tst");
    ASSERT_EQ(token[0], 0x30);
    // 0x82 announces two length bytes at positions 2 and 3. The patching below relies on that
    // layout, so a token of another size class would need different offsets.
    ASSERT_EQ(token[1], 0x82);
    for (size_t cut = 4; cut < token.size(); ++cut) {
        Bytes part(token.begin(), token.begin() + static_cast<long>(cut));
        // The patched length matches what is left after the 4 header bytes. A cut at 300 leaves
        // 296, stored as 01 28, so the outer check passes and the damage has to be found further
        // in.
        part[2] = static_cast<BYTE>((cut - 4) >> 8);
        part[3] = static_cast<BYTE>(cut - 4);
        TimeStampInfo info = {};
        int r = ParseTimeStampToken(part.data(), static_cast<int>(part.size()), &info);
        EXPECT_NE(r, 0) << "cut " << cut;
        FreeTimeStampInfo(&info);
        // The same cut with the original length kept must fail at the outermost item, because it
        // claims more bytes than are given.
        Bytes plain(token.begin(), token.begin() + static_cast<long>(cut));
        EXPECT_EQ(ParseTimeStampToken(plain.data(), static_cast<int>(plain.size()), &info), DER_E_OVERRUN);
    }
    Bytes resp = File("full.tsr");
    for (size_t i = 0; i < resp.size(); ++i) {
        // The values stand for four length bytes to follow, 127 length bytes to follow, the
        // largest short length and an empty value. They are tried at each position, so tags and
        // contents are damaged as well as lengths.
        for (BYTE v : {BYTE(0x84), BYTE(0xFF), BYTE(0x7F), BYTE(0x00)}) {
            Bytes bad(resp);
            bad[i] = v;
            TimeStampInfo info = {};
            // The result is not checked because some changes, for example within the signature
            // bytes, can still parse. The point is that neither parsing nor freeing touches memory
            // outside its blocks, which shows best under a sanitizer.
            ParseTimeStampResponse(bad.data(), static_cast<int>(bad.size()), &info);
            FreeTimeStampInfo(&info);
        }
    }
    Bytes overlong(token);
    // The outer item now claims one byte more than the input holds, the smallest possible overrun.
    overlong[3] = static_cast<BYTE>(overlong[3] + 1);
    TimeStampInfo info = {};
    EXPECT_EQ(ParseTimeStampToken(overlong.data(), static_cast<int>(overlong.size()), &info), DER_E_OVERRUN);
}

}  // namespace
