/*
 * Keeps the process-wide TLS client settings and builds from them the context, the session and the
 * timed I/O of a connection. A caller makes a context, then a session over a non-blocking
 * descriptor, runs Handshake and then WriteAll; both repeat the library call, waiting between
 * tries, until one fixed deadline. The settings are read when a context is created, so a later Set
 * does not change contexts that already exist.
 */
#include "clientapi/transport/QivoTlsSettings.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "clientapi/transport/NoSignalBio.h"
#include "clientapi/transport/SocketIo.h"
#include "platform/clock.h"
#include "platform/profile.h"

namespace {

struct Settings {
    std::mutex lock;
    std::string caPath;
    bool verify = true;
};

Settings& State()
{
    static Settings* const settings = new Settings;
    return *settings;
}

bool IsFolder(const std::string& path)
{
    // The error_code overload does not throw; a path that does not exist gives false and is then
    // tried as a CA file, which fails the context.
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// Waits for what the library asked for; false when the time is up or the wait failed.
bool WaitForTls(SSL* ssl, int fd, int error, ULONGLONG deadline)
{
    (void)ssl;
    // A write may have to wait for readability and a handshake for writability, so the set follows
    // the library's answer, not the operation.
    const int sets = error == SSL_ERROR_WANT_WRITE ? SocketIo::kWrite : SocketIo::kRead;
    const int left = SocketIo::RemainingMs(deadline);
    if (left <= 0)
        return false;
    return SocketIo::WaitSocket(SocketIo::FromInt(fd), sets, left) == 1;
}

}  // namespace

void QivoTlsSettings::Set(const std::string& caPath, bool verify)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().caPath = caPath;
    State().verify = verify;
}

void QivoTlsSettings::LoadFromProfile(const char* iniPath)
{
    char caPath[1024] = {0};
    GetPrivateProfileStringA("ServerInfo", "CAPath", "", caPath, sizeof(caPath), iniPath);
    char verify[64] = {0};
    // A cut value returns 63, and 63 + 1 < 64 is false, so the check stays on.
    const DWORD length =
        GetPrivateProfileStringA("ServerInfo", "VerifyServerCert", "1", verify, sizeof(verify), iniPath);
    // A value cut to the buffer is no off value.
    const bool off = length + 1 < sizeof(verify) && platform::IsSwitchOff(verify);
    Set(caPath, !off);
}

std::string QivoTlsSettings::CaPath()
{
    std::lock_guard<std::mutex> guard(State().lock);
    return State().caPath;
}

bool QivoTlsSettings::Verify()
{
    std::lock_guard<std::mutex> guard(State().lock);
    return State().verify;
}

void QivoTlsSettings::BeforeFork()
{
    // Without this, a fork while another thread holds the lock would leave the child a mutex that
    // no thread there can release.
    State().lock.lock();
}

void QivoTlsSettings::AfterFork()
{
    State().lock.unlock();
}

SSL_CTX* QivoTlsSettings::CreateClientContext()
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx)
        return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_ALL);
    // With the check off the CA path is not read, so a wrong path cannot make this fail.
    if (!Verify()) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        return ctx;
    }
    const std::string caPath = CaPath();
    int loaded;
    if (caPath.empty())
        loaded = SSL_CTX_set_default_verify_paths(ctx);
    else if (IsFolder(caPath))
        loaded = SSL_CTX_load_verify_locations(ctx, nullptr, caPath.c_str());
    else
        loaded = SSL_CTX_load_verify_locations(ctx, caPath.c_str(), nullptr);
    if (loaded != 1) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    return ctx;
}

SSL* QivoTlsSettings::CreateSession(SSL_CTX* ctx, int fd, const std::string& host)
{
    if (!ctx || fd < 0)
        return nullptr;
    SSL* ssl = SSL_new(ctx);
    if (!ssl)
        return nullptr;
    BIO* bio = NoSignalBio::Create(fd);
    if (!bio) {
        SSL_free(ssl);
        return nullptr;
    }
    // The session now owns the BIO, one reference serving both directions; from here SSL_free
    // releases it too.
    SSL_set_bio(ssl, bio, bio);
    bool ok = true;
    if (SocketIo::IsIPv4Text(host.c_str())) {
        // Addresses are not sent as server names; the certificate must name the address instead.
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    } else if (!host.empty()) {
        ok = SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
    }
    if (!ok) {
        SSL_free(ssl);
        return nullptr;
    }
    SSL_set_connect_state(ssl);
    return ssl;
}

int QivoTlsSettings::Handshake(SSL* ssl, int fd, int timeoutMs, int* sslError)
{
    // Set once, so all rounds share the time-out. Go by the return value: after a retry *sslError
    // still holds the last want code, even on success.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs < 0 ? 0 : timeoutMs);
    *sslError = 0;
    for (;;) {
        const int rc = SSL_connect(ssl);
        if (rc == 1)
            return 1;
        // Must directly follow the failed call, since SSL_get_error also looks at the thread's
        // error queue.
        const int error = SSL_get_error(ssl, rc);
        *sslError = error;
        if (rc == 0)
            return 0;
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            return -1;
        if (!WaitForTls(ssl, fd, error, deadline))
            return -2;
    }
}

int QivoTlsSettings::WriteAll(SSL* ssl, int fd, const unsigned char* data, int length, int timeoutMs, int* sslError)
{
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs < 0 ? 0 : timeoutMs);
    *sslError = 0;
    int written = 0;
    while (written < length) {
        // After a want code written is unchanged, so the retry passes the same pointer and length,
        // as the library demands by default.
        const int rc = SSL_write(ssl, data + written, length - written);
        if (rc > 0) {
            written += rc;
            continue;
        }
        const int error = SSL_get_error(ssl, rc);
        *sslError = error;
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            return error == 0 ? -1 : error;
        if (!WaitForTls(ssl, fd, error, deadline))
            return -2;
    }
    return 0;
}
