/*
 * Wraps OpenSSL's EVP calls for SM3 and SM4 as one-shot helpers that return whole buffers and
 * throw std::runtime_error on failure, and keeps a process-wide record of check results. The
 * digest and cipher helpers take their algorithm from the two fetch functions, whose static
 * pointers are filled on first use and kept, null included, until the process ends. CheckedOnce
 * turns a thrown std::exception into a stored reason, so a check may call these helpers without
 * catching.
 */
#include "bench/Oracle.h"

#include <openssl/rand.h>

#include <map>
#include <mutex>
#include <stdexcept>

namespace bench {

Bytes RandomBytes(size_t n) {
    Bytes b(n);
    if (n && RAND_bytes(b.data(), static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes failed");
    return b;
}

const EVP_MD* OsslSm3() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SM3", nullptr);
    return md;
}

const EVP_CIPHER* OsslSm4(bool cbc) {
    static EVP_CIPHER* ecb = EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr);
    static EVP_CIPHER* cbcCipher = EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr);
    return cbc ? cbcCipher : ecb;
}

Bytes OsslDigest(const Bytes& in) {
    Bytes out(32);
    unsigned int n = 0;
    if (!OsslSm3() || EVP_Digest(in.data(), in.size(), out.data(), &n, OsslSm3(), nullptr) != 1 || n != 32)
        throw std::runtime_error("OpenSSL SM3 is not available");
    return out;
}

Bytes OsslCipher(bool cbc, bool encrypt, bool padding, const Bytes& key, const Bytes& iv, const Bytes& in) {
    const EVP_CIPHER* cipher = OsslSm4(cbc);
    if (!cipher) throw std::runtime_error("OpenSSL SM4 is not available");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The 32 spare bytes leave room for the padding block: 16 bytes in with padding give 32 out.
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    bool ok = EVP_CipherInit_ex2(ctx, cipher, key.data(), cbc ? iv.data() : nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, out.data() + n, &m) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("OpenSSL SM4 failed");
    out.resize(static_cast<size_t>(n + m));
    return out;
}

bool CheckedOnce(const std::string& name, const std::function<bool(std::string* why)>& check, std::string* why) {
    static std::mutex lock;
    static std::map<std::string, std::string> done;  // name -> empty when passed, else the reason
    // The lock is held while the check runs, so a second thread waits for the result; a check must
    // not call CheckedOnce itself.
    std::lock_guard<std::mutex> hold(lock);
    auto it = done.find(name);
    if (it == done.end()) {
        std::string reason;
        bool ok = false;
        try {
            ok = check(&reason);
        } catch (const std::exception& e) {
            reason = e.what();
        }
        if (!ok && reason.empty()) reason = "output differs from OpenSSL";
        it = done.emplace(name, ok ? std::string() : reason).first;
    }
    *why = it->second;
    return it->second.empty();
}

}  // namespace bench
