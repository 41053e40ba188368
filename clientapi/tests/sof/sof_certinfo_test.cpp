// Local certificate information of mode 0 on certificates made with openssl (RSA and SM2, a UTF-8 Chinese
// common name, extensions, serial 01 A2), PFX files and PKCS#7 bundles: the answers equal openssl's view.
#include <stdlib.h>
#include <time.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clientapi/tests/sof/sof_fixture.h"

namespace {

using sof_test::Answer;
using sof_test::ReadFile;
using sof_test::Shell;
using sof_test::SofTest;
using sof_test::Trim;
namespace sr = fakeserver::svcreplies;

// Creates the certificates once for the whole suite and offers two kinds of helpers: static ones
// that ask openssl for the expected value, and Item and Oid, which ask the object under test.
// MakeObject has to run before Item or Oid, since it creates sof_.
class SofCertInfo : public SofTest {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char pattern[] = "/tmp/sof-certs-XXXXXX";
        dir_ = mkdtemp(pattern);
        // Each Shell call starts a new shell, so the directory change must be repeated in front of
        // every command.
        const std::string d = "cd '" + dir_ + "' && ";
        int rc = 0;
        Shell(d + "openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem -utf8 "
                  "-subj '/C=CN/O=Org/OU=Unit/CN=\xE4\xB8\xAD\xE6\x96\x87\xE5\x90\x8D/emailAddress=a@b.cn' "
                  "-set_serial 0x01A2 -days 30 -addext keyUsage=digitalSignature,keyEncipherment 2>&1", &rc);
        ASSERT_EQ(rc, 0);
        Shell(d + "openssl ecparam -genkey -name SM2 -out sm2.key && openssl req -x509 -new -key sm2.key -sm3 "
                  "-out sm2.pem -subj '/C=CN/CN=sm2 signer' -set_serial 0x5E21 -days 10 2>&1", &rc);
        ASSERT_EQ(rc, 0);
        // open.pfx has an empty password and holds the SM2 certificate as an extra one; locked.pfx
        // needs a password. The bundle lists SM2 before RSA, so the container test can tell which
        // certificate was picked.
        Shell(d + "openssl pkcs12 -export -in rsa.pem -inkey rsa.key -certfile sm2.pem -passout pass: -out open.pfx "
                  "&& openssl pkcs12 -export -in rsa.pem -inkey rsa.key -passout pass:secret -out locked.pfx "
                  "&& openssl crl2pkcs7 -nocrl -certfile sm2.pem -certfile rsa.pem -outform DER -out bundle.p7b 2>&1",
              &rc);
        ASSERT_EQ(rc, 0);
    }
    static void TearDownTestSuite() { Shell("rm -rf '" + dir_ + "'"); }

    static std::string Path(const std::string& name) { return dir_ + "/" + name; }
    static std::string Base64File(const std::string& name) { return sr::Base64(ReadFile(Path(name))); }
    static std::string Der(const std::string& pem)
    {
        return Shell("openssl x509 -in '" + Path(pem) + "' -outform DER");
    }
    static std::string CertB64(const std::string& pem) { return sr::Base64(Der(pem)); }
    // The answer keeps openssl's label, such as "serial=", which callers cut off by its length.
    static std::string X509(const std::string& pem, const std::string& args)
    {
        return Trim(Shell("openssl x509 -in '" + Path(pem) + "' -noout " + args));
    }
    // The bytes of the public-key bit string, as openssl asn1parse places it.
    static std::string PublicKeyBits(const std::string& pem)
    {
        const std::string spki = Shell("openssl x509 -in '" + Path(pem) + "' -noout -pubkey | openssl pkey -pubin -outform DER");
        const std::string spkiFile = Path(pem + ".spki");
        client_test::WriteBytes(spkiFile, spki);
        std::istringstream lines(Shell("openssl asn1parse -inform DER -in '" + spkiFile + "'"));
        std::string line;
        std::string bits;
        while (std::getline(lines, line)) {
            if (line.find("BIT STRING") == std::string::npos)
                continue;
            // stoul skips leading blanks and stops at the colon after the offset.
            const size_t offset = std::stoul(line);
            const size_t hl = std::stoul(line.substr(line.find("hl=") + 3));
            // The leading blank in the search text keeps it from matching inside "hl=".
            const size_t l = std::stoul(line.substr(line.find(" l=") + 3));
            // The first content byte of a bit string counts its unused bits and isn't part of the
            // key, hence + 1 and - 1. For an RSA key of 2048 bits with offset 19, hl=4 and l=271,
            // the key starts at byte 24 and has 270 bytes.
            bits = spki.substr(offset + hl + 1, l - 1);
        }
        return bits;
    }
    // "notBefore=Dec 14 21:18:25 2026 GMT" as local "%Y-%m-%d %H:%M:%S".
    static std::string LocalDate(const std::string& line)
    {
        struct tm t = {};
        strptime(line.substr(line.find('=') + 1).c_str(), "%b %d %H:%M:%S %Y", &t);
        // timegm reads the fields as UTC whatever TZ says; localtime_r then applies the zone. With
        // Asia/Shanghai, 21:18:25 on Dec 14 becomes 05:18:25 on Dec 15.
        const time_t when = timegm(&t);
        struct tm local = {};
        localtime_r(&when, &local);
        char text[32];
        strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
        return text;
    }

    // Each call gets its own Answer, which frees the returned text. The terminator must sit just
    // past the reported length, and a missing answer reads as "<null>".
    std::string Item(const std::string& cert, int item, int expectRc = 0)
    {
        Answer answer;
        EXPECT_EQ(sof_->SOF_GetCertInfoEx(cert.c_str(), item, &answer.text, &answer.len), expectRc) << item;
        if (answer.text)
            EXPECT_EQ(answer.text[answer.len], '\0');
        return answer.Str();
    }
    std::string Oid(const std::string& cert, const char* oid)
    {
        Answer answer;
        EXPECT_EQ(sof_->SOF_GetCertInfoByOidEx(cert.c_str(), oid, &answer.text, &answer.len), 0) << oid;
        return answer.Str();
    }

    static std::string dir_;
};

std::string SofCertInfo::dir_;

TEST_F(SofCertInfo, ItemsEqualOpensslsViewOfAnRsaCertificate)
{
    // The validity dates are compared in local time. A zone away from UTC makes a forgotten
    // conversion visible, and the object and LocalDate run in the same process, so both see it.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    MakeObject(0);
    const std::string cert = CertB64("rsa.pem");
    EXPECT_EQ(Item(cert, 1), "3");
    // Skips the seven characters of "serial=".
    EXPECT_EQ(Item(cert, 2), X509("rsa.pem", "-serial").substr(7));
    EXPECT_EQ(Item(cert, 2), "01A2");
    // Subject and issuer in reverse order, as "CN=..., O=...", e-mail as "E=", in the local code page.
    std::string subject = X509("rsa.pem", "-subject -nameopt RFC2253,-esc_msb").substr(8);
    std::string expected;
    // Works because no value in this subject contains a comma itself.
    for (char c : subject)
        expected += c == ',' ? std::string(", ") : std::string(1, c);
    // RFC 2253 output runs backwards, so the e-mail, given last in the subject, stands at position
    // 0.
    expected.replace(0, std::strlen("emailAddress"), "E");
    const std::vector<std::string> gbk = client_test::ToGbk({expected, "\xE4\xB8\xAD\xE6\x96\x87\xE5\x90\x8D"});
    ASSERT_EQ(gbk.size(), 2u);
    EXPECT_EQ(Item(cert, 7), gbk[0]);
    // The certificate is self-signed, so issuer and subject are equal.
    EXPECT_EQ(Item(cert, 5), gbk[0]);
    EXPECT_EQ(Item(cert, 8), sr::Base64(PublicKeyBits("rsa.pem")));
    EXPECT_EQ(Item(cert, 53), LocalDate(X509("rsa.pem", "-startdate")));
    EXPECT_EQ(Item(cert, 54), LocalDate(X509("rsa.pem", "-enddate")));
    const std::string cn = gbk[1];
    EXPECT_EQ(Item(cert, 49), cn);
    EXPECT_EQ(Oid(cert, "2.5.4.3"), cn);
    EXPECT_EQ(Item(cert, 50), "Org");
    EXPECT_EQ(Item(cert, 51), "Unit");
    EXPECT_EQ(Item(cert, 52), "a@b.cn");
    EXPECT_EQ(Item(cert, 3), "");
    EXPECT_EQ(Oid(cert, "2.5.4.5"), "01A2");
    EXPECT_EQ(Oid(cert, "2.5.4.6"), "CN");
    // An extension as display text: the key identifier's bytes as openssl shows them.
    std::string ski = X509("rsa.pem", "-ext subjectKeyIdentifier");
    // Drops the heading line, whose letters a to f would otherwise count as hex digits.
    ski = ski.substr(ski.find('\n') + 1);
    // Reduces both texts to upper-case hex digits, so separators and letter case don't matter.
    auto hexOnly = [](const std::string& text) {
        std::string hex;
        for (char c : text)
            if (std::isxdigit(static_cast<unsigned char>(c)))
                hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return hex;
    };
    EXPECT_EQ(hexOnly(Oid(cert, "2.5.29.14")), hexOnly(ski));
    EXPECT_NE(Oid(cert, "2.5.29.15").find("Digital Signature"), std::string::npos);
    // An extension the certificate lacks gives return code 0 and an empty text, not an error.
    EXPECT_EQ(Oid(cert, "2.5.29.17"), "");
    // A query by OID leaves the certificate held, and a query by item number releases it.
    EXPECT_TRUE(sof_->HoldsCertificate());
    Item(cert, 1);
    EXPECT_FALSE(sof_->HoldsCertificate());
    EXPECT_EQ(sof_->m_iGFlag, 0);
    // Mode 0 must answer without contacting the server.
    EXPECT_EQ(server_.RequestCount(), 0u);
    // TZ belongs to the whole process, so it is cleared for the tests that follow.
    unsetenv("TZ");
    tzset();
}

TEST_F(SofCertInfo, Sm2PublicKeyIsTheUncompressedPoint)
{
    MakeObject(0);
    const std::string cert = CertB64("sm2.pem");
    const std::string bits = PublicKeyBits("sm2.pem");
    // An uncompressed point is one marker byte and two coordinates of 32 bytes: 1 + 32 + 32 = 65.
    ASSERT_EQ(bits.size(), 65u);
    EXPECT_EQ(Item(cert, 8), sr::Base64(bits));
    EXPECT_EQ(Item(cert, 2), X509("sm2.pem", "-serial").substr(7));
    EXPECT_EQ(Item(cert, 7), "CN=sm2 signer, C=CN");
}

TEST_F(SofCertInfo, PfxAndPkcs7Containers)
{
    MakeObject(0);
    // Without a password: the last certificate of the file, as openssl lists them.
    const std::string listed = Shell("openssl pkcs12 -in '" + Path("open.pfx") + "' -passin pass: -nokeys -nomacver 2>/dev/null | grep '^subject='");
    // Takes the last subject line, and the assertion below makes sure that it is the SM2 one
    // before the answer is compared.
    const std::string lastSubject = listed.substr(listed.rfind("subject="));
    ASSERT_NE(lastSubject.find("sm2 signer"), std::string::npos) << listed;
    EXPECT_EQ(Item(Base64File("open.pfx"), 49), "sm2 signer");
    // The codes have the top bit set, so they are cast to compare with the signed return value.
    EXPECT_EQ(Item(Base64File("locked.pfx"), 1, static_cast<int>(0xE000007Au)), "<null>");
    EXPECT_EQ(sof_->m_lErrCode, static_cast<int>(0xE000007Au));
    // A PKCS#7 bundle answers for its first certificate.
    EXPECT_EQ(Item(Base64File("bundle.p7b"), 49), "sm2 signer");
}

// Input that yields no decoded bytes gives 1; bytes that decode but can't be read as a certificate
// give 0xE0000001. One Answer is reused throughout, so its untouched null and -1 show that none of
// the calls before that check wrote an output.
TEST_F(SofCertInfo, UnreadableInputGivesCodesAndNoAnswer)
{
    MakeObject(0);
    Answer answer;
    EXPECT_EQ(sof_->SOF_GetCertInfoEx("", 1, &answer.text, &answer.len), 1);
    EXPECT_EQ(sof_->SOF_GetCertInfoEx("!!!!", 1, &answer.text, &answer.len), 1);
    EXPECT_EQ(sof_->SOF_GetCertInfoEx(nullptr, 1, &answer.text, &answer.len), 1);
    EXPECT_EQ(sof_->SOF_GetCertInfoEx(sr::Base64("not a certificate at all").c_str(), 1, &answer.text, &answer.len),
              static_cast<int>(0xE0000001u));
    // A DER sequence header that announces 256 bytes with none following. The explicit size of 4
    // is needed because the last byte is zero.
    EXPECT_EQ(sof_->SOF_GetCertInfoByOidEx(sr::Base64(std::string("\x30\x82\x01\x00", 4)).c_str(), "2.5.4.3",
                                           &answer.text, &answer.len),
              static_cast<int>(0xE0000001u));
    EXPECT_EQ(answer.text, nullptr);
    EXPECT_EQ(answer.len, -1);
    // A truncated certificate.
    const std::string der = Der("rsa.pem");
    EXPECT_EQ(sof_->SOF_GetCertInfoEx(sr::Base64(der.substr(0, der.size() / 2)).c_str(), 1, &answer.text, &answer.len),
              static_cast<int>(0xE0000001u));
    // Null outputs are skipped.
    EXPECT_EQ(sof_->SOF_GetCertInfoEx(CertB64("rsa.pem").c_str(), 1, nullptr, nullptr), 0);
}

// In mode 1 the certificate text goes to the server as given, so "CERT" needn't be a real
// certificate.
TEST_F(SofCertInfo, ModeOneAsksTheServer)
{
    MakeObject(1);
    server_.Script("WSgetCertInfo", sr::Svc("WSgetCertInfo", "<CertInfo>" + sr::Base64("Subject CN") + "</CertInfo>"));
    char buffer[64] = {};
    char* answer = buffer;
    // Here the caller supplies the buffer: len goes in as its capacity and comes back as the
    // length of the answer.
    int len = sizeof(buffer);
    EXPECT_EQ(sof_->SOF_GetCertInfoEx("CERT", 7, &answer, &len), 0);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(len)), "Subject CN");
    EXPECT_EQ(Last().key, "WSgetCertInfo");
    EXPECT_EQ(sof_->m_strRequestCert, "CERT");
    // The first call left 10 in len, the length of "Subject CN", so the capacity must be restored
    // before the next one.
    len = sizeof(buffer);
    sof_->SOF_GetCertInfoByOidEx("CERT", "2.5.4.3", &answer, &len);
    EXPECT_EQ(Last().key, "WSgetCertInfoByOid");
}

}  // namespace
