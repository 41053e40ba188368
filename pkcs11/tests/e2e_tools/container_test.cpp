// Key containers of a simulated token with keys and certificates made by openssl: the objects the
// library makes of them, certificates and private keys written into containers with pkcs11-tool,
// the minidriver files and the vendor container calls.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pkcs11/tests/support/pkcs11_host.h"
#include "pkcs11/tests/support/pkcs11_tool_runner.h"
#include "testing/pcsc/SimTokenReader.h"

namespace {

using p11test::has;
using p11test::Pkcs11Host;
using p11test::pkcs11_tool;
using p11test::ToolResult;
using bytes = std::vector<uint8_t>;

// Checks how a PKCS#11 library presents the key containers of one simulated token, with openssl
// output as the expected values. The suite setup makes keys and certificates in a temporary
// directory, names them in a token profile and starts a reader with that token. The tests then
// look at the token in this process through the standard and the vendor function lists, and from
// other processes through pkcs11-tool. They share the token and change it, so their order matters:
// the first reads, the second adds a container and removes it again, the third deletes one from
// the profile.
constexpr CK_ATTRIBUTE_TYPE kContainerName = 0x80000066;
// Lies in the range that starts at CKA_VENDOR_DEFINED, 0x80000000. The test checks the size of its
// value, 32 bytes, and not the content.
constexpr CK_ATTRIBUTE_TYPE kSm2Z = 0x80000069;

// Set once by SetUpTestSuite; path(), and through it profile(), give usable names only after that.
std::string dir;

std::string path(const std::string& name) { return dir + "/" + name; }

// ASSERT_EQ returns from the function it stands in, which therefore has to be void. The command's
// own output is discarded, so the command text in the message is what identifies a failed step.
void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// Null if the file cannot be opened or holds no PEM certificate. The caller frees the result.
X509* load_certificate(const std::string& name) {
    FILE* f = std::fopen(path(name).c_str(), "r");
    X509* x = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    return x;
}

EVP_PKEY* load_key(const std::string& name) {
    FILE* f = std::fopen(path(name).c_str(), "r");
    EVP_PKEY* k = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    return k;
}

// With a null pointer to start from, the i2d functions allocate the buffer themselves, and
// OPENSSL_free releases it here. A failed encoding gives n of 0 or less and so an empty result.
// Calls inside EXPECT_EQ need parentheses around them, because the macro would split the template
// arguments at their comma.
template <class T, int (*Encode)(const T*, unsigned char**)>
bytes der(const T* value) {
    unsigned char* p = nullptr;
    int n = Encode(value, &p);
    bytes out(p, p + (n > 0 ? n : 0));
    OPENSSL_free(p);
    return out;
}

// The form of a CK_DATE: eight digits, year, month, day. struct tm counts years from 1900 and
// months from 0, so 7 March 2050 arrives as 150, 2, 7 and becomes "20500307".
std::string ck_date(const ASN1_TIME* t) {
    struct tm tm = {};
    ASN1_TIME_to_tm(t, &tm);
    char text[16];
    std::snprintf(text, sizeof(text), "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return text;
}

// The CKA_ID expected for an object: the container name, a zero byte, and 'S' for the signature
// half. For "rsa1k" that is 7 bytes for the signature half and 6 for the exchange half.
bytes id_of(const std::string& container, bool signature) {
    bytes id(container.begin(), container.end());
    id.push_back(0);
    if (signature) id.push_back('S');
    return id;
}

// Two lower-case digits a byte, high half first, as passed to pkcs11-tool's --id. The exchange ID
// of "rsa1k" becomes 727361316b00.
std::string hex(const bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Three containers, each with a signature key and certificate from files and an exchange key given
// by type. sm2c alone asks for an exchange certificate, which is why the first test counts four
// certificates and not three. The key and certificate files have to exist before the token loads
// this text.
std::string profile() {
    return "label = Brio Keys\nserial = BT000043\noem_text = duvudeva\n"
           "[application BrioRSA]\nadmin_pin = 12345678\nuser_pin = 123456\n"
           "[container rsa1k]\nsign = file:" + path("r1k.pem") + "\nsign_cert = file:" + path("r1k.crt") +
           "\nexchange = rsa1024\n"
           "[container rsa2k]\nsign = file:" + path("r2k.pem") + "\nsign_cert = file:" + path("r2k.crt") +
           "\nexchange = rsa2048\n"
           "[container sm2c]\nsign = file:" + path("sm2.pem") + "\nsign_cert = file:" + path("sm2.crt") +
           "\nexchange = sm2\nexchange_cert = yes\n";
}

// One host for the whole process, loaded on first use. The fixture first calls it from a test,
// after SetUpTestSuite has set TOKENSUITE_ROOT.
Pkcs11Host& host() {
    static Pkcs11Host h;
    if (h.module == nullptr) h.load();
    return h;
}

class Containers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static char root_template[] = "/tmp/pkcs11_containers_XXXXXX";
        // mkdtemp writes the chosen name into its argument, so the template has to be a writable
        // array. dir must be set before the path() calls below.
        dir = mkdtemp(root_template);
        setenv("TOKENSUITE_ROOT", dir.c_str(), 1);
        run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + path("r1k.pem"));
        // Two common names on purpose: the first test expects the certificate's label to be the
        // first of them, "rsa one".
        run("openssl req -x509 -new -key " + path("r1k.pem") + " -subj '/C=CN/O=Brio/CN=rsa one/CN=second' -days 365 -sha256 -out " + path("r1k.crt"));
        run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + path("r2k.pem"));
        // Ends after 2049: GeneralizedTime.
        run("openssl req -x509 -new -key " + path("r2k.pem") + " -subj '/O=Brio/CN=rsa two' -days 20000 -sha256 -out " + path("r2k.crt"));
        run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out " + path("sm2.pem"));
        run("openssl req -x509 -new -key " + path("sm2.pem") + " -subj '/CN=sm2 holder' -days 365 -sm3 -out " + path("sm2.crt"));
        // To be written into the token.
        run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -outform DER -out " + path("import.der"));
        run("openssl x509 -in " + path("r2k.crt") + " -outform DER -out " + path("extra.der"));
        // Comes last because the profile it loads names the files made above.
        start_reader();
    }

    // One pcscd and token for the suite: the token core keeps its device state for the process, so
    // the tests share one token and run in order (reading, writing, then deleting containers).
    static void start_reader() {
        reader = new pcsc_harness::SimTokenReader;
        reader->token(0).load_profile_text(profile());
        ASSERT_NO_THROW(reader->start()) << reader->pcscd().log_text();
        ASSERT_TRUE(reader->insert(0));
    }
    static void TearDownTestSuite() {
        delete reader;
        reader = nullptr;
    }

    // Fails the test at once if the suite setup never created the reader.
    void SetUp() override { ASSERT_NE(reader, nullptr); }
    // Undoes what session() did. A test that closes the session or finalises the library itself
    // must reset session_ or initialised_, or it would be done twice.
    void TearDown() override {
        if (session_) host().f->C_CloseSession(session_);
        if (initialised_) host().f->C_Finalize(nullptr);
    }

    // An in-process user session on the token.
    CK_SESSION_HANDLE session() {
        // The first call in a test initialises the library, opens a session and logs in; later
        // calls return the same handle. After a test has reset session_ and initialised_, the next
        // call starts over, which the second test uses to look at the token afresh.
        if (session_) return session_;
        EXPECT_EQ(host().f->C_Initialize(nullptr), CKR_OK);
        initialised_ = true;
        std::vector<CK_SLOT_ID> slots = host().slots(CK_TRUE);
        EXPECT_FALSE(slots.empty());
        if (slots.empty()) return 0;
        session_ = host().open(slots[0]);
        EXPECT_EQ(host().login(session_, CKU_USER, "123456"), CKR_OK);
        return session_;
    }

    // Without an ID the template holds the class alone; with one, both attributes must match. At
    // most 64 handles are returned, far more than this token's objects need.
    std::vector<CK_OBJECT_HANDLE> find(CK_OBJECT_CLASS object_class, const bytes* id = nullptr) {
        CK_ATTRIBUTE t[2] = {{CKA_CLASS, &object_class, sizeof(object_class)}, {CKA_ID, nullptr, 0}};
        CK_ULONG count = 1;
        if (id) {
            t[1].pValue = const_cast<uint8_t*>(id->data());
            t[1].ulValueLen = id->size();
            count = 2;
        }
        EXPECT_EQ(host().f->C_FindObjectsInit(session(), t, count), CKR_OK);
        std::vector<CK_OBJECT_HANDLE> found(64);
        CK_ULONG n = 0;
        EXPECT_EQ(host().f->C_FindObjects(session(), found.data(), found.size(), &n), CKR_OK);
        host().f->C_FindObjectsFinal(session());
        found.resize(n);
        return found;
    }

    bytes attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        CK_ATTRIBUTE a = {type, nullptr, 0};
        // The first call has no buffer and asks for the length; the second fetches the value. An
        // attribute that is refused or unavailable gives an empty result rather than a test
        // failure here, so the caller's comparison has to catch it.
        if (host().f->C_GetAttributeValue(session(), object, &a, 1) != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
            return {};
        bytes value(a.ulValueLen);
        a.pValue = value.data();
        EXPECT_EQ(host().f->C_GetAttributeValue(session(), object, &a, 1), CKR_OK);
        value.resize(a.ulValueLen);
        return value;
    }

    std::vector<std::string> containers() {
        CK_ULONG length = 0;
        EXPECT_EQ(host().m->M_EnumContainer(session(), nullptr, &length), CKR_OK);
        std::string listing(length, '\0');
        EXPECT_EQ(host().m->M_EnumContainer(session(), reinterpret_cast<CK_CHAR_PTR>(&listing[0]), &length), CKR_OK);
        std::vector<std::string> names;
        // The listing is a run of names, each with a zero byte after it. For rsa1k, rsa2k, sm2c
        // and fresh the names start at 0, 6, 12 and 17, and the loop ends at the length, 23. An
        // empty name ends it as well.
        for (size_t at = 0; at < length && listing[at] != 0; at += names.back().size() + 1)
            names.push_back(listing.c_str() + at);
        return names;
    }

    bytes token_file(const char* name, CK_ULONG size) {
        bytes out(size);
        CK_ULONG read = 0;
        EXPECT_EQ(host().m->M_ReadFile(session(), reinterpret_cast<CK_CHAR_PTR>(const_cast<char*>(name)), 0, size,
                                       out.data(), &read),
                  CKR_OK);
        // Cut to the bytes actually read, so that a file shorter than expected shows up in the
        // caller's size check.
        out.resize(read);
        return out;
    }

    static pcsc_harness::SimTokenReader* reader;
    // gtest builds a new fixture object for each test, so these two start out cleared while the
    // static reader carries over.
    CK_SESSION_HANDLE session_ = 0;
    bool initialised_ = false;
};

pcsc_harness::SimTokenReader* Containers::reader = nullptr;

TEST_F(Containers, CertificatesAndKeysOfEachHalf) {
    struct Case {
        const char* container;
        const char* certificate;
        const char* key;
        std::string label;
    } cases[] = {{"rsa1k", "r1k.crt", "r1k.pem", "rsa one"},
                 {"rsa2k", "r2k.crt", "r2k.pem", "rsa two"},
                 {"sm2c", "sm2.crt", "sm2.pem", "sm2 holder"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.container);
        // The certificate and the keys of the signature half share this ID, which is how the test
        // pairs them.
        const bytes id = id_of(c.container, true);
        std::vector<CK_OBJECT_HANDLE> certificates = find(CKO_CERTIFICATE, &id);
        ASSERT_EQ(certificates.size(), 1u);
        X509* x = load_certificate(c.certificate);
        ASSERT_NE(x, nullptr);
        CK_OBJECT_HANDLE cert = certificates[0];
        EXPECT_EQ(attribute(cert, CKA_VALUE), (der<X509, i2d_X509>(x)));
        EXPECT_EQ(attribute(cert, CKA_SERIAL_NUMBER), (der<ASN1_INTEGER, i2d_ASN1_INTEGER>(X509_get0_serialNumber(x))));
        EXPECT_EQ(attribute(cert, CKA_SUBJECT), (der<X509_NAME, i2d_X509_NAME>(X509_get_subject_name(x))));
        EXPECT_EQ(attribute(cert, CKA_ISSUER), (der<X509_NAME, i2d_X509_NAME>(X509_get_issuer_name(x))));
        bytes label = attribute(cert, CKA_LABEL);
        EXPECT_EQ(std::string(label.begin(), label.end()), c.label);
        bytes start = attribute(cert, CKA_START_DATE), end = attribute(cert, CKA_END_DATE);
        EXPECT_EQ(std::string(start.begin(), start.end()), ck_date(X509_get0_notBefore(x)));
        EXPECT_EQ(std::string(end.begin(), end.end()), ck_date(X509_get0_notAfter(x)));
        X509_free(x);

        std::vector<CK_OBJECT_HANDLE> publics = find(CKO_PUBLIC_KEY, &id), privates = find(CKO_PRIVATE_KEY, &id);
        ASSERT_EQ(publics.size(), 1u);
        ASSERT_EQ(privates.size(), 1u);
        EVP_PKEY* key = load_key(c.key);
        ASSERT_NE(key, nullptr);
        if (EVP_PKEY_is_a(key, "RSA")) {
            BIGNUM* n = nullptr;
            EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
            bytes modulus(BN_num_bytes(n));
            BN_bn2bin(n, modulus.data());
            BN_free(n);
            EXPECT_EQ(attribute(publics[0], CKA_MODULUS), modulus);
            EXPECT_EQ(attribute(privates[0], CKA_MODULUS), modulus);
            // 65537 in four bytes, with the leading zero byte kept; the three-byte form would not
            // match.
            EXPECT_EQ(attribute(publics[0], CKA_PUBLIC_EXPONENT), (bytes{0, 1, 0, 1}));
        } else {
            // An uncompressed point on a 256-bit curve: the byte 0x04 and two coordinates of 32
            // bytes, 65 in all.
            uint8_t point[65];
            size_t length = 0;
            EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point), &length);
            ASSERT_EQ(length, 65u);
            // CKA_EC_POINT holds the point wrapped in a DER OCTET STRING: tag 0x04, then length
            // 0x41, which is 65. The whole value is 67 bytes.
            bytes expected = {0x04, 0x41};
            expected.insert(expected.end(), point, point + 65);
            EXPECT_EQ(attribute(publics[0], CKA_EC_POINT), expected);
            EXPECT_EQ(attribute(privates[0], CKA_EC_POINT), expected);
            EXPECT_EQ(attribute(publics[0], kSm2Z).size(), 32u);
        }
        EVP_PKEY_free(key);
        // The exchange half: its own objects, an ID without 'S'.
        const bytes exchange = id_of(c.container, false);
        EXPECT_EQ(find(CKO_PUBLIC_KEY, &exchange).size(), 1u);
        EXPECT_EQ(find(CKO_PRIVATE_KEY, &exchange).size(), 1u);
    }
    EXPECT_EQ(find(CKO_CERTIFICATE).size(), 4u);  // the SM2 container's exchange certificate too

    // The same objects seen from a separate process, which logs in for itself.
    ToolResult listed = pkcs11_tool("--login --pin 123456 -O");
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_TRUE(has(listed, "Certificate Object")) << listed.output;
    EXPECT_TRUE(has(listed, "Private Key Object; RSA")) << listed.output;
    EXPECT_TRUE(has(listed, "subject:    DN: C=CN, O=Brio, CN=rsa one")) << listed.output;
}

TEST_F(Containers, WritesLandInContainersAndTheMinidriverFiles) {
    // A certificate with the exchange key's ID goes into that key's container.
    ToolResult cert = pkcs11_tool("--login --pin 123456 --write-object " + path("extra.der") + " --type cert --id " +
                                  hex(id_of("rsa1k", false)));
    ASSERT_EQ(cert.status, 0) << cert.output;
    // A private key without a container gets a new one.
    ToolResult key = pkcs11_tool("--login --pin 123456 --write-object " + path("import.der") + " --type privkey --id 0102");
    ASSERT_EQ(key.status, 0) << key.output;

    // Opened after both writes, so this process initialises the library when the token already
    // holds the new objects.
    CK_SESSION_HANDLE s = session();
    CK_BYTE type = 0, sign_cert = 0, exchange_cert = 0;
    CK_ULONG sign_bits = 0, exchange_bits = 0;
    ASSERT_EQ(host().m->M_GetContainerInfo(s, reinterpret_cast<CK_CHAR_PTR>(const_cast<char*>("rsa1k")), &type, &sign_bits,
                                           &exchange_bits, &sign_cert, &exchange_cert),
              CKR_OK);
    EXPECT_EQ(exchange_cert, 1);
    std::vector<std::string> names = containers();
    // The three containers of the profile and the one made for the imported key, which comes last.
    ASSERT_EQ(names.size(), 4u);
    // The generated name is "cont_" and 20 more characters.
    EXPECT_EQ(names[3].size(), 25u);
    EXPECT_EQ(names[3].rfind("cont_", 0), 0u) << names[3];
    ASSERT_EQ(host().m->M_GetContainerInfo(s, reinterpret_cast<CK_CHAR_PTR>(&names[3][0]), &type, &sign_bits,
                                           &exchange_bits, &sign_cert, &exchange_cert),
              CKR_OK);
    EXPECT_EQ(type, 1);
    // The imported 2048-bit key went into the exchange half; the map row below expects 0 bits for
    // the signature half.
    EXPECT_EQ(exchange_bits, 2048u);

    // The map: the keyed containers in order, the first one default; SM2 has no map update of its own
    // but is listed from the token.
    bytes map = token_file("cmapfile", 688);
    // 688 bytes are 8 records of 86 bytes.
    ASSERT_EQ(map.size(), 688u);
    struct Row {
        std::string name;
        uint8_t flags;
        uint16_t sign, exchange;
    } rows[] = {{"rsa1k", 3, 1024, 1024}, {"rsa2k", 1, 2048, 2048}, {"sm2c", 1, 256, 256}, {names[3], 1, 0, 2048}};
    for (size_t i = 0; i < 4; ++i) {
        // A record holds the name in 40 two-byte characters (bytes 0 to 79), the flags at 80, the
        // signature key's bits at 82 and the exchange key's bits at 84.
        const uint8_t* r = map.data() + 86 * i;
        std::string name;
        // Takes the low byte of each character, which is enough for these ASCII names, and stops
        // at a zero one or after 40.
        for (size_t j = 0; j < 40 && r[2 * j] != 0; ++j) name += static_cast<char>(r[2 * j]);
        EXPECT_EQ(name, rows[i].name);
        EXPECT_EQ(r[80], rows[i].flags) << rows[i].name;
        // Low byte first: 1024 is stored as 00 04 and read back as 0 | 4 << 8.
        EXPECT_EQ(r[82] | r[83] << 8, rows[i].sign) << rows[i].name;
        EXPECT_EQ(r[84] | r[85] << 8, rows[i].exchange) << rows[i].name;
    }
    // Four records are in use, so the other four, 344 bytes, must be zero.
    EXPECT_EQ(bytes(map.begin() + 4 * 86, map.end()), bytes(688 - 4 * 86, 0));
    bytes cache = token_file("cardcf", 88);
    ASSERT_EQ(cache.size(), 88u);
    EXPECT_EQ(cache[0], 1);
    // Created by the first update (the certificate's), advanced by the new container's and the key's.
    EXPECT_EQ(cache[1], 2);
    // Two counters of two bytes, low byte first, follow the two single bytes; 02 00 reads as 2.
    // The remaining 82 of the 88 bytes must be zero.
    EXPECT_EQ(cache[2] | cache[3] << 8, 2);
    EXPECT_EQ(cache[4] | cache[5] << 8, 2);
    EXPECT_EQ(bytes(cache.begin() + 6, cache.end()), bytes(82, 0));
    host().f->C_Logout(s);
    host().f->C_CloseSession(s);
    // Keeps TearDown from closing this session again and makes the next session() call open a new
    // one.
    session_ = 0;

    // Destroying the last object of the new container removes it. Another process knows the key by
    // its container's ID: the caller's ID stays in the process that wrote it.
    ToolResult removed =
        pkcs11_tool("--login --pin 123456 --delete-object --type privkey --id " + hex(id_of(names[3], false)));
    EXPECT_EQ(removed.status, 0) << removed.output;
    // containers() then initialises the library again, so the names come from a new look at the
    // token and not from what this process knew before the other one deleted the key. The list is
    // back to the profile's three, which the next test starts from.
    host().f->C_Finalize(nullptr);
    initialised_ = false;
    EXPECT_EQ(containers(), (std::vector<std::string>{"rsa1k", "rsa2k", "sm2c"}));
}

TEST_F(Containers, VendorContainerCalls) {
    CK_SESSION_HANDLE s = session();
    // The pointer is valid as long as the string it came from. A temporary passed in lives until
    // the end of the full expression, and so through the library call.
    auto name = [](const std::string& n) { return reinterpret_cast<CK_CHAR_PTR>(const_cast<char*>(n.c_str())); };
    EXPECT_EQ(host().m->M_CreateContainer(s, name("fresh")), CKR_OK);
    // A name already in use gets a vendor error code; deleting an unknown name below gets another
    // one, 0x800003E8.
    EXPECT_EQ(host().m->M_CreateContainer(s, name("fresh")), 0x800003E9u);
    EXPECT_EQ(host().m->M_CreateContainer(s, name(std::string(300, 'n'))), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(containers(), (std::vector<std::string>{"rsa1k", "rsa2k", "sm2c", "fresh"}));
    CK_ULONG length = 3;
    char small[3];
    // A buffer that is too small is refused, and length comes back as the size needed: the four
    // names with a zero byte each, 6 + 6 + 5 + 6 = 23.
    EXPECT_EQ(host().m->M_EnumContainer(s, reinterpret_cast<CK_CHAR_PTR>(small), &length), CKR_DATA_LEN_RANGE);
    EXPECT_EQ(length, 6u + 6 + 5 + 6);
    // Deleting a container with objects destroys them and the container.
    EXPECT_EQ(host().m->M_DeleteContainer(s, name("sm2c")), CKR_OK);
    EXPECT_EQ(host().m->M_DeleteContainer(s, name("fresh")), CKR_OK);
    EXPECT_EQ(host().m->M_DeleteContainer(s, name("none")), 0x800003E8u);
    EXPECT_EQ(containers(), (std::vector<std::string>{"rsa1k", "rsa2k"}));
    // The signature half's ID in the deleted container; its certificate and private key must no
    // longer be found.
    const bytes id = id_of("sm2c", true);
    EXPECT_TRUE(find(CKO_CERTIFICATE, &id).empty());
    EXPECT_TRUE(find(CKO_PRIVATE_KEY, &id).empty());
    CK_SLOT_ID slot = host().slots(CK_TRUE)[0];
    // Rebuilds the map with the named container as the default. rsa1k stays the first record but
    // now has flags 1, and rsa2k, whose flags are at 86 + 80 = 166, has 3.
    EXPECT_EQ(host().m->M_ConstructMSCMapFiles(slot, name("rsa2k")), CKR_OK);
    bytes map = token_file("cmapfile", 688);
    ASSERT_EQ(map.size(), 688u);
    EXPECT_EQ(map[80], 1);
    EXPECT_EQ(map[86 + 80], 3);
}

}  // namespace
