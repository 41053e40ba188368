// This build's own application and certificate exports, through the loaded library over a HID token.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/crypt_cert.h"
#include "platform/crypt_store.h"
#include "skf_hid/tests/helpers/device_tree_fixture.h"
#include "skf_hid/tests/helpers/dovr_library.h"
#include "testing/token/HidEndpoint.h"

namespace {

using hid_test::Bytes;
using hid_test::library;
using hid_test::names_of;

// Drives the application and certificate exports of the loaded library against one simulated HID
// token that has two applications. SetUp lists and connects the token, and the tests then work
// through dev_. Creating and updating applications succeeds here only after device_auth, and
// certificate imports go through a container opened after the user PIN. Results are checked from
// outside the call under test: by listing applications, verifying PINs, counting frames at the
// endpoint and reading the user's certificate store.
constexpr char kDevAuthKey[] = "1234567812345678";

// Order matters in this text: rsa_cont comes before the second application section, so it belongs
// to DEFAULT_APP, where open_container looks for it.
std::string customer_profile() {
    return hid_test::token_profile("Brio Customer") +
           "[container rsa_cont]\nsign = rsa1024\nexchange = rsa1024\n"
           "[application SECOND_APP]\nadmin_pin = 12345678\nuser_pin = 123456\n"
           "admin_retries = 10\nuser_retries = 6\ncreate_file_rights = 0x10\n";
}

// Input must be whole 16-byte blocks because padding is switched off. With padding, the 16-byte
// block of device_auth would come out as 32 bytes, not the 16 that it sends.
Bytes sm4_ecb(const Bytes& key, const Bytes& block) {
    Bytes out(block.size() + 16);
    int n = 0, tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, block.data(), static_cast<int>(block.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// A self-signed RSA certificate from the openssl command line, DER.
Bytes make_certificate(const std::string& folder) {
    const std::string der = folder + "/cert.der";
    const std::string command = "openssl req -x509 -newkey rsa:1024 -nodes -keyout " + folder +
                                "/key.pem -subj /CN=brio-customer -days 2 -outform DER -out " + der +
                                " 2>/dev/null";
    // An empty result stands for a failed command, and the test asserts on it before using the
    // certificate.
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(der, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Holds copies, so an entry outlives the store and the certificate context it was read from.
// Without key-provider information the strings stay empty and the numbers 0.
struct StoredCertificate {
    Bytes encoded;
    std::u16string container;
    std::u16string provider;
    DWORD prov_type = 0;
    DWORD key_spec = 0;
};

// Every certificate of the current user's "MY" store with its key-provider information.
std::vector<StoredCertificate> user_store() {
    std::vector<StoredCertificate> found;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
    // A store that cannot be opened looks the same as an empty one to the caller.
    if (store == nullptr) return found;
    // Passing the previous context back frees it, so running the loop to its null end leaves none
    // to release. Leaving the loop early would require freeing c.
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c; c = CertEnumCertificatesInStore(store, c)) {
        StoredCertificate entry;
        entry.encoded.assign(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
        DWORD size = 0;
        if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
            // Eight-byte elements keep the buffer aligned for the structure read from it. The
            // count rounds up: 100 bytes give 13 elements, or 104 bytes.
            std::vector<uint64_t> room(size / 8 + 1);
            if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, room.data(), &size)) {
                auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(room.data());
                // The name pointers refer to data kept with the property in room, so the strings
                // are copied before that buffer goes out of scope.
                entry.container = info->pwszContainerName ? info->pwszContainerName : u"";
                entry.provider = info->pwszProvName ? info->pwszProvName : u"";
                entry.prov_type = info->dwProvType;
                entry.key_spec = info->dwKeySpec;
            }
        }
        found.push_back(entry);
    }
    CertCloseStore(store, 0);
    return found;
}

class CustomerTest : public hid_test::DeviceTreeFixture {
protected:
    // The token is built by hand because new_token would load the plain profile, without rsa_cont
    // and SECOND_APP. The device is enumerated before it is connected by its label. endpoint_ only
    // borrows the object, which hid_endpoints_ owns.
    void SetUp() override {
        DeviceTreeFixture::SetUp();
        ASSERT_NE(library().handle, nullptr) << dlerror();
        tokens_.push_back(std::make_unique<sim_token::SimToken>());
        tokens_.back()->load_profile_text(customer_profile());
        endpoint_ = &add_hid("hidraw0", sim_token::HidKind::kReport, *tokens_.back());
        ASSERT_EQ(hid_test::enum_dev().count("Brio Customer"), 1u);
        ASSERT_EQ(library().SKF_ConnectDev(const_cast<char*>("Brio Customer"), &dev_), SAR_OK);
    }

    // Disconnecting comes first, while the endpoint that answers for the device still exists; the
    // base TearDown destroys it.
    void TearDown() override {
        library().SKF_DisConnectDev(dev_);
        DeviceTreeFixture::TearDown();
    }

    // The token supplies 8 random bytes, the other 8 of the block stay zero, and the block
    // encrypted under the device key is sent back. A failed assertion leaves only this helper, so
    // the calling test carries on.
    void device_auth() {
        Bytes block(16, 0);
        ASSERT_EQ(library().SKF_GenRandom(dev_, block.data(), 8), SAR_OK);
        Bytes cryptogram = sm4_ecb(Bytes(kDevAuthKey, kDevAuthKey + 16), block);
        ASSERT_EQ(library().SKF_DevAuth(dev_, cryptogram.data(), 16), SAR_OK);
    }

    // The buffer starts zeroed, so a failed call that writes nothing yields an empty set.
    std::set<std::string> applications() {
        std::vector<char> list(1024, '\0');
        ULONG size = static_cast<ULONG>(list.size());
        EXPECT_EQ(library().SKF_EnumApplication(dev_, list.data(), &size), SAR_OK);
        return names_of(list);
    }

    // The user PIN is verified on the application before the container is opened. Failures are
    // only recorded, so the returned handle can be null.
    HCONTAINER open_container(const char* name) {
        HAPPLICATION app = nullptr;
        HCONTAINER cont = nullptr;
        ULONG retries = 0;
        EXPECT_EQ(library().SKF_OpenApplication(dev_, const_cast<char*>("DEFAULT_APP"), &app), SAR_OK);
        EXPECT_EQ(library().SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>("123456"), &retries), SAR_OK);
        EXPECT_EQ(library().SKF_OpenContainer(app, const_cast<char*>(name), &cont), SAR_OK);
        return cont;
    }

    DEVHANDLE dev_ = nullptr;
    sim_token::HidEndpoint* endpoint_ = nullptr;
};

TEST_F(CustomerTest, CreationDeletesEveryApplicationFirst) {
    ASSERT_EQ(applications(), (std::set<std::string>{"DEFAULT_APP", "SECOND_APP"}));
    HAPPLICATION app = nullptr;
    // Without device authentication the first deletion fails: nothing is deleted or created.
    EXPECT_NE(library().SKF_CreateApplication(dev_, const_cast<char*>("NEW_APP"), const_cast<char*>("12345678"), 10,
                                              const_cast<char*>("123456"), 6, 0xFF, &app),
              SAR_OK);
    // Both names must still be there, which shows that the refused creation did not stop halfway
    // through the deletions.
    EXPECT_EQ(applications(), (std::set<std::string>{"DEFAULT_APP", "SECOND_APP"}));
    device_auth();
    ASSERT_EQ(library().SKF_CreateApplication(dev_, const_cast<char*>("NEW_APP"), const_cast<char*>("12345678"), 10,
                                              const_cast<char*>("123456"), 6, 0xFF, &app),
              SAR_OK);
    EXPECT_NE(app, nullptr);
    // Both earlier applications are gone after one creation. The next creation needs no further
    // device_auth, so the authentication still holds on this connection.
    EXPECT_EQ(applications(), (std::set<std::string>{"NEW_APP"}));
    // On a token with only that application the creation of another replaces it.
    ASSERT_EQ(library().SKF_CreateApplication(dev_, const_cast<char*>("OTHER"), const_cast<char*>("12345678"), 10,
                                              const_cast<char*>("123456"), 6, 0x10, &app),
              SAR_OK);
    EXPECT_EQ(applications(), (std::set<std::string>{"OTHER"}));
}

TEST_F(CustomerTest, UpdateRewritesPinsAndRetryCounts) {
    auto& l = library();
    HAPPLICATION app = nullptr;
    // The frame count is taken before the call so that a refusal inside the library can be told
    // from one by the token.
    const size_t frames = endpoint_->frames().size();
    // The later accepted call passes the same name, PINs and counts but 0xFF in place of 0x12. As
    // no frame is sent, the missing device authentication cannot be what refuses this one.
    EXPECT_EQ(l.SKF_UpdateApplication(dev_, const_cast<char*>("DEFAULT_APP"), const_cast<char*>("87654321"), 10,
                                      const_cast<char*>("654321"), 5, 0x12, &app),
              0x0A000006u);
    EXPECT_EQ(endpoint_->frames().size(), frames);  // refused before any command
    device_auth();
    // A name that no application has: the OpenApplication status decides, as for SKF_OpenApplication.
    HAPPLICATION none = nullptr;
    // The status is taken from a real failed open, so the update is compared with the library's
    // own answer and not with a fixed code.
    const ULONG not_found = l.SKF_OpenApplication(dev_, const_cast<char*>("NO_SUCH_APP"), &none);
    EXPECT_NE(not_found, SAR_OK);
    EXPECT_EQ(l.SKF_UpdateApplication(dev_, const_cast<char*>("NO_SUCH_APP"), const_cast<char*>("87654321"), 10,
                                      const_cast<char*>("654321"), 5, 0xFF, &app),
              not_found);
    ASSERT_EQ(l.SKF_UpdateApplication(dev_, const_cast<char*>("DEFAULT_APP"), const_cast<char*>("87654321"), 10,
                                      const_cast<char*>("654321"), 5, 0xFF, &app),
              SAR_OK);
    ASSERT_NE(app, nullptr);
    ULONG max_retries = 0, remaining = 0;
    BOOL is_default = FALSE;
    ASSERT_EQ(l.SKF_GetPINInfo(app, USER_TYPE, &max_retries, &remaining, &is_default), SAR_OK);
    // The profile set 6 user retries, so 5 can only come from the update.
    EXPECT_EQ(max_retries, 5u);
    ULONG retries = 0;
    // The old user PIN must fail before the new one is tried; otherwise an update that left the
    // old PIN usable would go unnoticed.
    EXPECT_NE(l.SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>("123456"), &retries), SAR_OK);
    EXPECT_EQ(l.SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>("654321"), &retries), SAR_OK);
    EXPECT_EQ(l.SKF_VerifyPIN(app, ADMIN_TYPE, const_cast<char*>("87654321"), &retries), SAR_OK);
    // Unlike creation, an update leaves the other application in place.
    EXPECT_EQ(applications(), (std::set<std::string>{"DEFAULT_APP", "SECOND_APP"}));
}

TEST_F(CustomerTest, RsaCertificateGoesToTheUserStore) {
    auto& l = library();
    const Bytes cert = make_certificate(root_);
    ASSERT_FALSE(cert.empty());
    HCONTAINER ecc = open_container("sm2_cont");
    ASSERT_EQ(l.SKF_ImportCertificate(ecc, TRUE, const_cast<BYTE*>(cert.data()), static_cast<ULONG>(cert.size())),
              SAR_OK);
    // The import into the SM2 container succeeds but registers nothing. This has to be checked
    // before the RSA import, which adds an entry for the same certificate.
    EXPECT_TRUE(user_store().empty());
    HCONTAINER rsa = open_container("rsa_cont");
    ASSERT_EQ(l.SKF_ImportCertificate(rsa, TRUE, const_cast<BYTE*>(cert.data()), static_cast<ULONG>(cert.size())),
              SAR_OK);
    std::vector<StoredCertificate> stored = user_store();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].encoded, cert);
    EXPECT_EQ(stored[0].container, u"rsa_cont");
    EXPECT_EQ(stored[0].provider, u"Runmoor Brio for Pelcu CSP V1.1");
    EXPECT_EQ(stored[0].prov_type, 1u);
    // The import flag picks the key: TRUE, for signing, is stored as 2, and FALSE below as 1.
    EXPECT_EQ(stored[0].key_spec, 2u);
    // A second import replaces the stored certificate, here as the exchange certificate.
    ASSERT_EQ(l.SKF_ImportCertificate(rsa, FALSE, const_cast<BYTE*>(cert.data()), static_cast<ULONG>(cert.size())),
              SAR_OK);
    stored = user_store();
    // The count stays at 1, so the entry was replaced and not added beside the first.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].key_spec, 1u);
    // Bytes that are no certificate reach the token, but their registration fails.
    const Bytes junk(64, 0x30);
    EXPECT_EQ(l.SKF_ImportCertificate(rsa, TRUE, const_cast<BYTE*>(junk.data()), static_cast<ULONG>(junk.size())),
              SAR_FAIL);
}

}  // namespace
