// TLS client settings of the process: which certificate authorities the server certificate must chain
// to, and whether it is checked at all. Read from ServerInfo.ini (section "ServerInfo"):
//   CAPath            a CA file (PEM) or a folder of hashed CA files; empty: the system's store
//   VerifyServerCert  checks the server's certificate and name unless it is 0, no or false (any case,
//                     blanks around ignored); any other value, an empty one or a typo included, and a
//                     missing key keep the check on
#pragma once

#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

class QivoTlsSettings {
public:
    static void Set(const std::string& caPath, bool verify);
    static void LoadFromProfile(const char* iniPath);
    static std::string CaPath();
    static bool Verify();
    // Fork handling: the settings' lock is held while the process forks, and let go in both processes.
    static void BeforeFork();
    static void AfterFork();

    // A client context: TLS 1.2 or later, peer checked as configured. Null on failure.
    static SSL_CTX* CreateClientContext();
    // A session over fd (reads and writes never raise SIGPIPE) with the server name for SNI and the
    // name or address check. Null on failure.
    static SSL* CreateSession(SSL_CTX* ctx, int fd, const std::string& host);
    // Runs the handshake on a non-blocking socket within timeoutMs: 1 done, 0 refused (see
    // *sslError), -1 failed (*sslError holds the library's error code), -2 timed out.
    static int Handshake(SSL* ssl, int fd, int timeoutMs, int* sslError);
    // Writes all bytes within timeoutMs: 0 or the library's error code (negative on time-out).
    static int WriteAll(SSL* ssl, int fd, const unsigned char* data, int length, int timeoutMs, int* sslError);
};
