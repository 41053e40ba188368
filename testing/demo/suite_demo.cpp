// Demonstration of the SKF token library: pcscd runs with a simulated token in a vpcd reader, the
// library is loaded with dlopen as a host loads it, and a signing session runs through it. Every
// signature is checked with OpenSSL.
#include <dlfcn.h>
#include <stdlib.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "skf/exports/crypto_api.h"
#include "skf/exports/token_api.h"
#include "testing/pcsc/SimTokenReader.h"
#ifdef SIGNBENCHCOM_PATH
#include "testing/demo/SignComDemo.h"
#endif

namespace {

using Bytes = std::vector<uint8_t>;

typedef ULONG (*EnumDevFn)(BOOL, LPSTR, ULONG*);
typedef ULONG (*ConnectDevFn)(LPSTR, DEVHANDLE*);
typedef ULONG (*DisConnectDevFn)(DEVHANDLE);
typedef ULONG (*GetDevInfoFn)(DEVHANDLE, DEVINFO*);

// The list is expanded twice in Library, once to declare a pointer for each name and once to look
// it up, so a function added here gets both. It must be declared in the SKF headers, because the
// pointer's type is taken from there.
#define DEMO_NAMES(X)                                                                                            \
    X(SKF_EnumApplication) X(SKF_OpenApplication) X(SKF_CloseApplication) X(SKF_VerifyPIN) X(SKF_EnumContainer) \
    X(SKF_OpenContainer) X(SKF_CloseContainer) X(SKF_GetContainerType) X(SKF_ExportCertificate)                \
    X(SKF_ExportPublicKey) X(SKF_RSASignData) X(SKF_DigestInit) X(SKF_Digest) X(SKF_ECCSignData)               \
    X(SKF_CloseHandle)

// The library's entry points as pointers, usable only after load has returned true. Nothing closes
// the module, so they stay valid until the process ends.
struct Library {
    void* module = nullptr;
    EnumDevFn EnumDev = nullptr;
    ConnectDevFn ConnectDev = nullptr;
    DisConnectDevFn DisConnectDev = nullptr;
    GetDevInfoFn GetDevInfo = nullptr;
// The leading :: names the global function, not the member of the same name being declared.
// decltype does not evaluate its operand, so this creates no link dependency on the library.
#define DECLARE(name) decltype(&::name) name = nullptr;
    DEMO_NAMES(DECLARE)
#undef DECLARE

    template <class F>
    bool bind(F& slot, const char* name) {
        slot = reinterpret_cast<F>(dlsym(module, name));
        if (!slot) std::printf("  missing export %s\n", name);
        return slot != nullptr;
    }
    bool load(const char* path) {
        // RTLD_NOW resolves the module's undefined functions at once, so a missing one fails here
        // and not in the middle of the session. RTLD_LOCAL keeps its symbols from serving
        // libraries loaded later.
        module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            std::printf("  cannot load %s: %s\n", path, dlerror());
            return false;
        }
        // This chain stops at the first missing export. The list below calls bind before it looks
        // at ok, so each missing name in it is printed.
        bool ok = bind(EnumDev, "SKF_EnumDev") && bind(ConnectDev, "SKF_ConnectDev") &&
                  bind(DisConnectDev, "SKF_DisConnectDev") && bind(GetDevInfo, "SKF_GetDevInfo");
#define BIND(name) ok = bind(name, #name) && ok;
        DEMO_NAMES(BIND)
#undef BIND
        return ok;
    }
};

// Drops const for the SKF parameters that take a plain LPSTR. Use it only for arguments that the
// callee does not write to.
char* text(const char* s) { return const_cast<char*>(s); }

// Names of a zero-separated list that ends with an empty name.
std::vector<std::string> names_of(const std::vector<char>& list) {
    std::vector<std::string> names;
    // For "A", zero, "BC", zero, zero the index goes 0, 2, 5 and stops at the empty name. strlen
    // needs a zero within the vector; the callers provide it by allocating one zeroed byte more
    // than the reported size.
    for (size_t i = 0; i < list.size() && list[i] != '\0'; i += std::strlen(&list[i]) + 1) names.emplace_back(&list[i]);
    return names;
}

bool check(const char* step, ULONG rc) {
    std::printf("  %-44s %s (0x%08X)\n", step, rc == SAR_OK ? "ok" : "FAILED", rc);
    return rc == SAR_OK;
}

std::string subject_of(const Bytes& der) {
    // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a copy.
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert) return "(not a certificate)";
    char line[256];
    // The name belongs to the certificate and has to be read before X509_free. A subject longer
    // than the buffer is cut.
    X509_NAME_oneline(X509_get_subject_name(cert), line, sizeof(line));
    X509_free(cert);
    return line;
}

EVP_PKEY* certificate_key(const Bytes& der) {
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert) return nullptr;
    // The key carries its own reference and outlives the certificate. The caller frees it; null
    // means that the bytes were no certificate or its key could not be read.
    EVP_PKEY* key = X509_get_pubkey(cert);
    X509_free(cert);
    return key;
}

EVP_PKEY* sm2_key_of(const ECCPUBLICKEYBLOB& blob) {
    // An uncompressed point: the marker 0x04 followed by X and Y, 1 + 32 + 32 = 65 bytes. The blob
    // keeps each 32-byte coordinate right-aligned, so it is read from offset 32.
    Bytes point = {0x04};
    point.insert(point.end(), blob.XCoordinate + 32, blob.XCoordinate + 64);
    point.insert(point.end(), blob.YCoordinate + 32, blob.YCoordinate + 64);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("group", text("SM2"), 0),
                           OSSL_PARAM_construct_octet_string("pub", point.data(), point.size()),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    // The parameters point into the local point buffer, which therefore has to live until this
    // call is done. On failure key stays null, which sign_sm2 tests; otherwise the caller frees
    // it.
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    return key;
}

// The token gives r and s as fixed-width numbers, while OpenSSL verifies a DER sequence of two
// integers. Its length varies: leading zeros are dropped, and a set top bit adds a zero byte, up
// to 72 bytes in all.
Bytes sm2_der_signature(const ECCSIGNATUREBLOB& sig) {
    ECDSA_SIG* es = ECDSA_SIG_new();
    // set0 takes over both numbers, so freeing es frees them too.
    ECDSA_SIG_set0(es, BN_bin2bn(sig.r + 32, 32, nullptr), BN_bin2bn(sig.s + 32, 32, nullptr));
    unsigned char* der = nullptr;
    // With a null output pointer the encoder allocates the buffer itself, hence the OPENSSL_free
    // below.
    const int n = i2d_ECDSA_SIG(es, &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    ECDSA_SIG_free(es);
    return out;
}

// The ID goes into Z, so the token side and the OpenSSL side must use the same one. Its length is
// passed as 16, without the terminating zero.
const char kDefaultId[] = "1234567812345678";
const char kMessage[] = "Contract 2026-12 between the holder and the authority";

// RSA: PKCS#1 signature on the token over a SHA-256 DigestInfo, verified with the certificate.
bool sign_rsa(Library& t, HCONTAINER cont, const Bytes& cert) {
    Bytes digest(32);
    unsigned n = 0;
    EVP_Digest(kMessage, std::strlen(kMessage), digest.data(), &n, EVP_sha256(), nullptr);
    // These 19 bytes and the 32 of the digest make 51 bytes to sign. OpenSSL builds the same
    // structure from the message when it verifies, so a different byte here makes the verification
    // fail.
    Bytes info = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                  0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    info.insert(info.end(), digest.begin(), digest.end());
    Bytes sig(256);
    // Goes in as the room in sig and comes back as the signature's length, which the verification
    // uses. 256 bytes hold the signature of a 2048-bit key.
    ULONG len = static_cast<ULONG>(sig.size());
    if (!check("RSA signature on the token", t.SKF_RSASignData(cont, info.data(), static_cast<ULONG>(info.size()), sig.data(), &len)))
        return false;
    EVP_PKEY* key = certificate_key(cert);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    const bool ok = key && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(md, sig.data(), len, reinterpret_cast<const unsigned char*>(kMessage),
                                     std::strlen(kMessage)) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);
    std::printf("  %-44s %s\n", "OpenSSL verifies it with the certificate", ok ? "ok" : "FAILED");
    return ok;
}

// SM2: SM3 with the Z value of the default ID on the host, the signature on the token.
bool sign_sm2(Library& t, DEVHANDLE dev, HCONTAINER cont) {
    ECCPUBLICKEYBLOB blob;
    ULONG len = sizeof(blob);
    if (!check("signature public key", t.SKF_ExportPublicKey(cont, TRUE, reinterpret_cast<BYTE*>(&blob), &len)))
        return false;
    HANDLE hash = nullptr;
    // Given a public key and an ID, the digest starts with Z, so the result covers Z followed by
    // the message. That is the value SM2 signs; a plain SM3 of the message would not verify.
    if (!check("SM3 with Z of the default ID", t.SKF_DigestInit(dev, SGD_SM3, &blob, (BYTE*)kDefaultId, 16, &hash)))
        return false;
    Bytes digest(32);
    len = 32;
    if (!check("digest of the message", t.SKF_Digest(hash, (BYTE*)kMessage, static_cast<ULONG>(std::strlen(kMessage)), digest.data(), &len)))
        return false;
    t.SKF_CloseHandle(hash);
    ECCSIGNATUREBLOB sig;
    if (!check("SM2 signature on the token", t.SKF_ECCSignData(cont, digest.data(), 32, &sig))) return false;
    EVP_PKEY* key = sm2_key_of(blob);
    const Bytes der = sm2_der_signature(sig);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
    // The ID has to be set before EVP_DigestVerifyInit, where OpenSSL prepares Z. A context
    // attached with EVP_MD_CTX_set_pkey_ctx still belongs to the caller, so it is freed separately
    // below.
    EVP_PKEY_CTX_set1_id(pctx, kDefaultId, 16);
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    const bool ok = key && EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key) == 1 &&
                    EVP_DigestVerify(md, der.data(), der.size(), reinterpret_cast<const unsigned char*>(kMessage),
                                     std::strlen(kMessage)) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    EVP_PKEY_free(key);
    std::printf("  %-44s %s\n", "OpenSSL verifies it (SM2 with SM3)", ok ? "ok" : "FAILED");
    return ok;
}

#ifdef BRIO_PCSC_PKCS11_PATH
#if defined(__SANITIZE_ADDRESS__)
// A sanitizer build's module runs in a host that was not built with the sanitizer.
constexpr const char* kToolEnvironment = "env ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 ";
#else
constexpr const char* kToolEnvironment = "";
#endif

// The PKCS#11 module on the same token, through OpenSC's pkcs11-tool as a PKCS#11 host uses it.
bool show_pkcs11() {
    std::printf("PKCS#11 module %s through pkcs11-tool:\n", BRIO_PCSC_PKCS11_PATH);
    bool ok = true;
    for (const char* args : {"--list-token-slots", "--login --pin 123456 --list-objects"}) {
        std::printf("  pkcs11-tool %s\n", args);
        const std::string command = std::string(kToolEnvironment) + "pkcs11-tool --module '" +
                                    BRIO_PCSC_PKCS11_PATH + "' " + args + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return false;
        char line[512];
        while (std::fgets(line, sizeof line, pipe) != nullptr) std::printf("    %s", line);
        // pclose comes first, so it reaps each tool, and a failed first command does not keep the
        // second from running.
        ok = pclose(pipe) == 0 && ok;
    }
    return ok;
}
#endif

int run() {
    std::printf("Starting pcscd with a simulated token in the reader...\n");
    // Lives until run returns, because the simulated token has to stay present for the library and
    // for the PKCS#11 and COM steps after it.
    pcsc_harness::SimTokenReader reader;
    reader.token(0).load_profile(SUITE_DEMO_PROFILE);
    reader.start();
    if (!reader.insert(0)) {
        std::printf("  the token did not appear in the reader\n");
        return 1;
    }
    std::printf("  reader \"%s\" holds a token\n", reader.reader_name(0).c_str());

    std::printf("Loading %s\n", VELKA_BRIO_PCSC_PATH);
    Library t;
    if (!t.load(VELKA_BRIO_PCSC_PATH)) return 1;

    std::printf("Devices:\n");
    ULONG size = 0;
    // A call without a buffer only asks for the size; the second call fills the list. The
    // applications and containers below are listed in the same way.
    if (!check("list the tokens", t.EnumDev(TRUE, nullptr, &size))) return 1;
    std::vector<char> list(size + 1);
    t.EnumDev(TRUE, list.data(), &size);
    for (const auto& name : names_of(list)) std::printf("    %s\n", name.c_str());
    DEVHANDLE dev = nullptr;
    if (!check("connect", t.ConnectDev(text(reader.reader_name(0).c_str()), &dev))) return 1;
    DEVINFO info;
    // Only informative: a failure here is printed but does not change the exit code. The precision
    // in %.32s bounds the read, as a full 32-byte field need not end in a zero.
    if (check("device information", t.GetDevInfo(dev, &info)))
        std::printf("    label %.32s, serial %.32s, firmware %u.%u\n", info.Label, info.SerialNumber,
                    info.FirmwareVersion.major, info.FirmwareVersion.minor);

    std::printf("Applications:\n");
    size = 0;
    t.SKF_EnumApplication(dev, nullptr, &size);
    std::vector<char> apps(size + 1);
    if (!check("list the applications", t.SKF_EnumApplication(dev, apps.data(), &size))) return 1;
    const auto app_names = names_of(apps);
    for (const auto& name : app_names) std::printf("    %s\n", name.c_str());
    if (app_names.empty()) return 1;
    HAPPLICATION app = nullptr;
    if (!check(("open " + app_names[0]).c_str(), t.SKF_OpenApplication(dev, text(app_names[0].c_str()), &app))) return 1;
    ULONG retry = 0;
    // Has to come before the signatures, which use the private keys of this application's
    // containers.
    if (!check("verify the user PIN", t.SKF_VerifyPIN(app, USER_TYPE, text("123456"), &retry))) return 1;

    std::printf("Containers:\n");
    size = 0;
    t.SKF_EnumContainer(app, nullptr, &size);
    std::vector<char> conts(size + 1);
    if (!check("list the containers", t.SKF_EnumContainer(app, conts.data(), &size))) return 1;
    // Up to here a failure ends the run. From now on it is only remembered, so that each container
    // is tried and the handles are closed.
    bool all_ok = true;
    for (const auto& name : names_of(conts)) {
        HCONTAINER cont = nullptr;
        if (!check(("open " + name).c_str(), t.SKF_OpenContainer(app, text(name.c_str()), &cont))) {
            all_ok = false;
            continue;
        }
        ULONG type = 0;
        t.SKF_GetContainerType(cont, &type);
        ULONG cert_len = 0;
        Bytes cert;
        // No certificate, an empty one or an error all leave cert empty, which stands for "none"
        // below.
        if (t.SKF_ExportCertificate(cont, TRUE, nullptr, &cert_len) == SAR_OK && cert_len) {
            cert.resize(cert_len);
            t.SKF_ExportCertificate(cont, TRUE, cert.data(), &cert_len);
        }
        std::printf("    %s: %s key pair, signing certificate %s\n", name.c_str(),
                    type == 1 ? "RSA" : type == 2 ? "SM2" : "no", cert.empty() ? "(none)" : subject_of(cert).c_str());
        // An RSA container without a certificate is passed over and does not count as failed,
        // since the key to verify with comes from the certificate. SM2 needs none: sign_sm2
        // exports the public key from the container.
        if (type == 1 && !cert.empty()) all_ok = sign_rsa(t, cont, cert) && all_ok;
        if (type == 2) all_ok = sign_sm2(t, dev, cont) && all_ok;
        t.SKF_CloseContainer(cont);
    }
    t.SKF_CloseApplication(app);
    check("disconnect", t.DisConnectDev(dev));
    std::printf("%s\n", all_ok ? "Every signature verified." : "Some steps failed.");
#ifdef BRIO_PCSC_PKCS11_PATH
    if (!show_pkcs11()) {
        std::printf("pkcs11-tool failed.\n");
        all_ok = false;
    }
#endif
#ifdef SIGNBENCHCOM_PATH
    // The slash is added because RunSignComDemo appends file names directly to its folder.
    if (!suite_demo::RunSignComDemo(std::string(std::getenv("TOKENSUITE_ROOT")) + "/")) {
        std::printf("The signing COM module's steps failed.\n");
        all_ok = false;
    }
#endif
    return all_ok ? 0 : 1;
}

}  // namespace

int main() {
    // Configuration and registry files of the platform go to a folder of this run only.
    static char root[] = "/tmp/suite_demo_XXXXXX";
    // mkdtemp writes the final name into root, so that has to be a writable array. A folder
    // already set by the caller is kept. This happens before run, so the libraries and programs it
    // starts see the variable.
    if (std::getenv("TOKENSUITE_ROOT") == nullptr && mkdtemp(root) != nullptr) setenv("TOKENSUITE_ROOT", root, 1);
    try {
        // Catching here makes sure the stack is unwound, so the reader's destructor runs before
        // the process leaves with 1.
        return run();
    } catch (const std::exception& e) {
        std::printf("Demonstration stopped: %s\n", e.what());
        return 1;
    }
}
