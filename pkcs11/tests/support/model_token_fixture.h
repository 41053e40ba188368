// The library's token model on a simulated token behind the platform's fake PC/SC table: the user
// PIN verified and the containers "rsa" and "sm2c" (signature halves from key files made once per
// suite) loaded as objects; OpenSSL's SM2 verification with the default user ID beside it.
#pragma once

#include <openssl/ec.h>
#include <unistd.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkcs11/frame/library_settings.h"
#include "pkcs11/token/core_calls.h"
#include "pkcs11/token/pkcs11_token.h"
#include "platform/clock.h"
#include "platform/pcsc_fake.h"
#include "testing/token/SimToken.h"

namespace p11test {

// OpenSSL's SM2 verification with the default user ID: it computes Z itself.
inline bool openssl_sm2_verify(EVP_PKEY* key, const std::string& message, const uint8_t rs[64]) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(rs, 32, nullptr), BN_bin2bn(rs + 32, 32, nullptr));
    unsigned char* der = nullptr;
    int der_length = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16);
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key) == 1 &&
              EVP_DigestVerify(md, der, der_length, reinterpret_cast<const unsigned char*>(message.data()),
                               message.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    OPENSSL_free(der);
    return ok;
}

class ModelTokenTest : public ::testing::Test {
protected:
    // The suite's RSA and SM2 key files in a fresh folder made from the template.
    static void MakeKeys(char* folder_template, size_t rsa_bits) {
        dir = mkdtemp(folder_template);
        rsa_key = WriteKey(dir + "/rsa.pem", EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", rsa_bits));
        sm2_key = WriteKey(dir + "/sm2.pem", EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
    }
    static void FreeKeys() {
        EVP_PKEY_free(rsa_key);
        EVP_PKEY_free(sm2_key);
    }

    void SetUp() override {
        sim.load_profile_text("label = Brio Sim\nserial = BS" + std::to_string(getpid()) + "\noem_text = duvudeva\n"
                              "[application BrioRSA]\nadmin_pin = 12345678\nuser_pin = 123456\n"
                              "[container rsa]\nsign = file:" + dir + "/rsa.pem\n"
                              "[container sm2c]\nsign = file:" + dir + "/sm2.pem\n");
        const char* reader = "Runmoor Velka BrioC 00 00";
        pcsc->AddReader(reader);
        pcsc->InsertCard(reader, [this](const std::vector<BYTE>& apdu) { return sim.transmit(apdu); });
        skf::set_enum_device_string(pkcs11::kDeviceFilter, pkcs11::kNameWord);
        std::vector<char> names(4096, '\0');
        uint32_t size = 4095;
        ASSERT_EQ(skf::enum_dev(TRUE, names.data(), &size), SAR_OK);
        ASSERT_NE(names[0], '\0');
        token = std::make_unique<pkcs11::pkcs11_token>(names.data());
        ASSERT_EQ(token->open_application(), CKR_OK);
        ULONG retries = 0;
        ASSERT_EQ(SKF_VerifyPIN(token->application(), USER_TYPE, const_cast<LPSTR>("123456"), &retries), SAR_OK);
        ASSERT_EQ(token->containers->load(*token), CKR_OK);
    }
    void TearDown() override { token.reset(); }

    // The object of the class whose CKA_ID is the one wanted.
    pkcs11::pkcs11_object* object(CK_OBJECT_CLASS object_class, const std::vector<uint8_t>& wanted) {
        for (size_t i = 0; i < token->objects.count(); ++i) {
            pkcs11::pkcs11_object* o = token->objects.at(i);
            const pkcs11::pkcs11_attribute* a = o->attributes.find(CKA_ID);
            if (o->object_class() == object_class && a && a->value == wanted) return o;
        }
        return nullptr;
    }

    static inline std::string dir;
    static inline EVP_PKEY* rsa_key = nullptr;
    static inline EVP_PKEY* sm2_key = nullptr;
    platform::ScopedVirtualClock clock;
    std::shared_ptr<platform::FakePcsc> pcsc = std::make_shared<platform::FakePcsc>();
    platform::ScopedPcscApi scope{pcsc};
    sim_token::SimToken sim;
    std::unique_ptr<pkcs11::pkcs11_token> token;

private:
    static EVP_PKEY* WriteKey(const std::string& file, EVP_PKEY* key) {
        FILE* f = std::fopen(file.c_str(), "w");
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        return key;
    }
};

}  // namespace p11test
