// SM2 exports against the simulated token, with OpenSSL as the peer: signatures over the Z value of
// the default ID, ciphertexts both ways, the envelope import, session keys and the key agreement.
#include <openssl/evp.h>

#include "testing/token/Sm2CipherDer.h"
#include "skf/tests/exports2/exports2_fixture.h"

namespace skf_test {
namespace {

// Checks the SM2 exports by letting OpenSSL play the other party: what the token signs or encrypts
// must verify or open there, and what OpenSSL encrypts must open on the token. Keys and
// ciphertexts pass through conversion helpers between export blobs, the token's layout and DER.
// Container tests first generate or import a key pair, since later calls find the private key
// through the container handle. Session keys that arrive by envelope, export or agreement are
// judged by what they encrypt, through encrypt_with.
const char kDefaultId[] = "1234567812345678";
const Bytes kSym = unhex("00112233445566778899aabbccddeeff");

// OpenSSL's SM2 verification of a message with the Z value of the default ID.
bool openssl_verifies(const sim_token::KeyPair& key, const Bytes& message, const ECCSIGNATUREBLOB& sig) {
    const Bytes der = sim_token::sm2_signature_to_der(rs_of(sig));
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key.pkey(), nullptr);
    // The ID must be set before the verification starts, because Z is hashed ahead of the message.
    // The length 16 leaves out the terminating zero of kDefaultId.
    EVP_PKEY_CTX_set1_id(pctx, kDefaultId, 16);
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key.pkey()) == 1 &&
              EVP_DigestVerify(md, der.data(), der.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(md);
    // A context attached with EVP_MD_CTX_set_pkey_ctx stays the caller's, so freeing md does not
    // free it. Both are released even when verification fails.
    EVP_PKEY_CTX_free(pctx);
    return ok;
}

// Runs without padding, so data must be whole blocks and the output is as long as the input; len
// therefore serves as both input length and buffer size.
Bytes encrypt_with(HANDLE key, const Bytes& data) {
    EXPECT_EQ(SKF_EncryptInit(key, cipher_param(0)), SAR_OK);
    Bytes out(data.size());
    ULONG len = static_cast<ULONG>(out.size());
    EXPECT_EQ(SKF_Encrypt(key, const_cast<BYTE*>(data.data()), len, out.data(), &len), SAR_OK);
    return out;
}

class EccExports : public Exports2Fixture {
protected:
    // Imports an OpenSSL key pair as a container's exchange pair.
    void import_exchange(HCONTAINER cont, const sim_token::KeyPair& key) {
        ECCPUBLICKEYBLOB pub = ecc_blob_of(key);
        ECCPRIVATEKEYBLOB priv = ecc_private_blob_of(key);
        ASSERT_EQ(SKF_ImportExtECCKeyPair(cont, 0, &pub, &priv), SAR_OK);
    }
    // Rebuilds the token-layout ciphertext as the blob the export expects. The plaintext may be up
    // to 256 bytes, and len then cuts the buffer to the real length.
    Bytes token_decrypts(HCONTAINER cont, const Bytes& token_cipher) {
        std::vector<uint8_t> blob = cipher_blob_from_token(token_cipher);
        Bytes plain(256);
        ULONG len = static_cast<ULONG>(plain.size());
        EXPECT_EQ(SKF_ECCPrvKeyDecrypt(cont, reinterpret_cast<ECCCIPHERBLOB*>(blob.data()), plain.data(), &len), SAR_OK);
        plain.resize(len);
        return plain;
    }
};

TEST_F(EccExports, SignaturesVerifyInOpenSslWithTheDefaultId) {
    ECCPUBLICKEYBLOB blob;
    EXPECT_EQ(SKF_GenECCKeyPair(first, SGD_SM2_3, &blob), SAR_INVALIDPARAMERR);
    EXPECT_EQ(token.command_count(), 0u);
    // Filled with a non-zero pattern, so that a correct BitLen can only come from the export
    // writing it.
    std::memset(&blob, 0xEE, sizeof(blob));
    ASSERT_EQ(SKF_GenECCKeyPair(first, SGD_SM2_1, &blob), SAR_OK);
    EXPECT_EQ(blob.BitLen, 256u);
    auto pub = sm2_public_of(blob);
    token.clear_log();

    // Host SM3 with Z, then a token signature of the digest.
    const Bytes message = pattern(300, 5);
    HANDLE hash = nullptr;
    ASSERT_EQ(SKF_DigestInit(hdev(), SGD_SM3, &blob, (BYTE*)kDefaultId, 16, &hash), SAR_OK);
    Bytes digest(32);
    ULONG len = 32;
    ASSERT_EQ(SKF_Digest(hash, const_cast<BYTE*>(message.data()), 300, digest.data(), &len), SAR_OK);
    // Hashing with Z has sent no command, so the signature below is over a digest made entirely on
    // the host.
    EXPECT_EQ(token.command_count(), 0u);
    ECCSIGNATUREBLOB sig;
    ASSERT_EQ(SKF_ECCSignData(first, digest.data(), 32, &sig), SAR_OK);
    EXPECT_TRUE(openssl_verifies(*pub, message, sig));
    EXPECT_EQ(SKF_ECCVerify(hdev(), &blob, digest.data(), 32, &sig), SAR_OK);
    // One changed bit in s must make the token refuse the signature it has just accepted for the
    // same digest.
    sig.s[40] ^= 1;
    EXPECT_NE(SKF_ECCVerify(hdev(), &blob, digest.data(), 32, &sig), SAR_OK);

    // The two signing exports answer a 20-byte digest with different codes, and callers may depend
    // on either.
    EXPECT_EQ(SKF_ECCSignData(first, digest.data(), 20, &sig), SAR_MODULUSLENERR);
    EXPECT_EQ(SKF_ECCSignDataEx(first, 1, digest.data(), 20, &sig), SAR_INDATALENERR);
    ASSERT_EQ(SKF_ECCSignDataEx(first, 1, digest.data(), 32, &sig), SAR_OK);
    EXPECT_TRUE(openssl_verifies(*pub, message, sig));
    EXPECT_EQ(SKF_CloseHandle(hash), SAR_OK);
}

TEST_F(EccExports, CiphertextsCrossBothWays) {
    auto peer = sim_token::KeyPair::generate_sm2();
    ECCPUBLICKEYBLOB peer_pub = ecc_blob_of(*peer);
    ECCPRIVATEKEYBLOB peer_priv = ecc_private_blob_of(*peer);
    const Bytes secret = pattern(40, 0x21);

    // The blob ends in ciphertext of variable length, so the struct alone is too short: the 64
    // extra bytes leave room for the 40 of secret.
    std::vector<uint8_t> area(sizeof(ECCCIPHERBLOB) + 64, 0);
    auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(area.data());
    ASSERT_EQ(SKF_ExtECCEncrypt(hdev(), &peer_pub, const_cast<BYTE*>(secret.data()), 40, cipher), SAR_OK);
    EXPECT_EQ(cipher->CipherLen, 40u);
    EXPECT_EQ(peer->sm2_decrypt(token_from_cipher_blob(cipher)), secret);

    // OpenSSL ciphertexts open on the token: with a key in token memory and with a container key.
    const Bytes der = sim_token::sm2_cipher_token_to_der(peer->sm2_encrypt(secret));
    std::vector<uint8_t> blob = cipher_blob_from_token(sim_token::sm2_cipher_der_to_token(der));
    Bytes plain(64);
    ULONG len = static_cast<ULONG>(plain.size());
    ASSERT_EQ(SKF_ExtECCDecrypt(hdev(), &peer_priv, reinterpret_cast<ECCCIPHERBLOB*>(blob.data()), plain.data(), &len), SAR_OK);
    plain.resize(len);
    EXPECT_EQ(plain, secret);
    import_exchange(second, *peer);
    EXPECT_EQ(token_decrypts(second, peer->sm2_encrypt(secret)), secret);
    len = 0;
    EXPECT_EQ(SKF_ECCPrvKeyDecrypt(second, reinterpret_cast<ECCCIPHERBLOB*>(blob.data()), nullptr, &len), SAR_OK);
    EXPECT_EQ(len, 40u);

    // A signature with a key in token memory.
    Bytes digest = pattern(32, 9);
    ECCSIGNATUREBLOB sig;
    ASSERT_EQ(SKF_ExtECCSign(hdev(), &peer_priv, digest.data(), 32, &sig), SAR_OK);
    // Verified against the digest as given, with no Z, because this export signs the 32 bytes it
    // receives.
    EXPECT_TRUE(peer->sm2_verify_digest(digest, rs_of(sig)));
    EXPECT_EQ(SKF_ExtECCSign(hdev(), &peer_priv, digest.data(), 20, &sig), SAR_INDATALENERR);
}

TEST_F(EccExports, EnvelopeImportAndSessionKeys) {
    ECCPUBLICKEYBLOB sign_pub;
    // The signature pair must exist in the container before the envelope is built, because the SM4
    // key is wrapped for it and only its private half opens the envelope.
    ASSERT_EQ(SKF_GenECCKeyPair(second, SGD_SM2_1, &sign_pub), SAR_OK);
    auto sign_key = sm2_public_of(sign_pub);
    auto exchange = sim_token::KeyPair::generate_sm2();

    // The envelope: the new exchange key under an SM4 key, that key under the signature key.
    const Bytes wrapped = sign_key->sm2_encrypt(kSym);
    // The embedded cipher blob comes last and carries the 16 wrapped key bytes, for which the
    // extra room is added.
    std::vector<uint8_t> area(sizeof(ENVELOPEDKEYBLOB) + 16, 0);
    auto* env = reinterpret_cast<ENVELOPEDKEYBLOB*>(area.data());
    env->Version = 1;
    env->ulSymmAlgID = SGD_SM4_ECB;
    env->ulBits = 256;
    const Bytes enc_d = ossl_cipher("SM4-ECB", kSym, {}, true, false, exchange->sm2_d());
    // The private key has 32 bytes and goes into the field from offset 32; the bytes before it
    // stay zero from the fill of area.
    std::memcpy(env->cbEncryptedPriKey + 32, enc_d.data(), 32);
    env->PubKey = ecc_blob_of(*exchange);
    std::vector<uint8_t> cblob = cipher_blob_from_token(wrapped);
    std::memcpy(&env->ECCCipherBlob, cblob.data(), cblob.size());
    ASSERT_EQ(SKF_ImportECCKeyPair(second, env), SAR_OK);
    const Bytes secret = pattern(16, 0x77);
    // OpenSSL encrypts to the public half, so the token can only answer with secret if the private
    // half was unwrapped and stored correctly.
    EXPECT_EQ(token_decrypts(second, exchange->sm2_encrypt(secret)), secret);

    // Session keys imported under the exchange key: a 16-byte envelope goes to the token import,
    // a 24-byte one is opened on the token and loaded in plain.
    const Bytes data = pattern(32, 4);
    std::vector<uint8_t> env16 = cipher_blob_from_token(exchange->sm2_encrypt(kSym));
    HANDLE k16 = nullptr;
    ASSERT_EQ(SKF_ImportSessionKey(second, SGD_SM4_ECB, env16.data(), static_cast<ULONG>(env16.size()), &k16), SAR_OK);
    EXPECT_EQ(token.count("ImportSessionKey"), 1u);
    EXPECT_EQ(encrypt_with(k16, data), ossl_cipher("SM4-ECB", kSym, {}, true, false, data));
    const Bytes k24bytes = pattern(24, 0x61);
    std::vector<uint8_t> env24 = cipher_blob_from_token(exchange->sm2_encrypt(k24bytes));
    HANDLE k24 = nullptr;
    ASSERT_EQ(SKF_ImportSessionKey(second, 0x2001, env24.data(), static_cast<ULONG>(env24.size()), &k24), SAR_OK);
    // Still one, the count left by the 16-byte key: the 24-byte envelope did not use the token's
    // import command.
    EXPECT_EQ(token.count("ImportSessionKey"), 1u);
    EXPECT_EQ(encrypt_with(k24, data), ossl_cipher("DES-EDE3-ECB", k24bytes, {}, true, false, data));

    // A session key exported under a peer's key opens in OpenSSL.
    auto peer = sim_token::KeyPair::generate_sm2();
    ECCPUBLICKEYBLOB peer_pub = ecc_blob_of(*peer);
    std::vector<uint8_t> out(sizeof(ECCCIPHERBLOB) + 64, 0);
    HANDLE exported = nullptr;
    ASSERT_EQ(SKF_ECCExportSessionKey(second, SGD_SM4_ECB, &peer_pub, reinterpret_cast<ECCCIPHERBLOB*>(out.data()), &exported), SAR_OK);
    const Bytes sym = peer->sm2_decrypt(token_from_cipher_blob(reinterpret_cast<ECCCIPHERBLOB*>(out.data())));
    ASSERT_EQ(sym.size(), 16u);
    // Ties the two results of the export together: the key behind the handle must be the one the
    // peer unwrapped.
    EXPECT_EQ(encrypt_with(exported, data), ossl_cipher("SM4-ECB", sym, {}, true, false, data));
    std::vector<uint8_t> again(sizeof(ECCCIPHERBLOB) + 64, 0);
    ASSERT_EQ(SKF_ECCExportSessionKeyByHandle(exported, &peer_pub, reinterpret_cast<ECCCIPHERBLOB*>(again.data())), SAR_OK);
    // SM2 encryption is randomised, so the two blobs cannot be compared byte by byte; the keys
    // inside them can.
    EXPECT_EQ(peer->sm2_decrypt(token_from_cipher_blob(reinterpret_cast<ECCCIPHERBLOB*>(again.data()))), sym);
}

TEST_F(EccExports, KeyAgreementGivesOneKeyOnBothSides) {
    auto a = sim_token::KeyPair::generate_sm2();
    auto b = sim_token::KeyPair::generate_sm2();
    import_exchange(first, *a);
    import_exchange(second, *b);
    ECCPUBLICKEYBLOB pub_a = ecc_blob_of(*a), pub_b = ecc_blob_of(*b);
    BYTE id_a[] = "sponsor@example", id_b[] = "responder@example";
    // The lengths leave out the terminating zero: 15 bytes for id_a and 17 for id_b. Both sides
    // must use the same bytes, as the IDs go into the agreed key.
    const ULONG la = sizeof(id_a) - 1, lb = sizeof(id_b) - 1;

    ECCPUBLICKEYBLOB temp_a, temp_b;
    HANDLE agreement = nullptr, key_b = nullptr, key_a = nullptr;
    // The order is fixed by the data: the first side makes temp_a and the agreement handle, the
    // second needs temp_a and returns temp_b with its key, and the first needs temp_b to finish.
    ASSERT_EQ(SKF_GenerateAgreementDataWithECC(first, SGD_SM4_ECB, &temp_a, id_a, la, &agreement), SAR_OK);
    ASSERT_EQ(SKF_GenerateAgreementDataAndKeyWithECC(second, SGD_SM4_ECB, &pub_a, &temp_a, &temp_b, id_b, lb, id_a, la,
                                                     &key_b), SAR_OK);
    ASSERT_EQ(SKF_GenerateKeyWithECC(agreement, &pub_b, &temp_b, id_b, lb, &key_a), SAR_OK);
    const Bytes data = pattern(48, 0x10);
    // Equal ciphertexts of the same three blocks stand for equal keys, so neither key has to be
    // read out.
    EXPECT_EQ(encrypt_with(key_a, data), encrypt_with(key_b, data));
    EXPECT_EQ(SKF_CloseHandle(agreement), SAR_OK);
}

}  // namespace
}  // namespace skf_test
