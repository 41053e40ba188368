/*
 * Lets OpenSSL read and write a Winsock socket through a custom BIO. Create stores the descriptor
 * in the BIO's data pointer, and each callback turns it back into a socket for send or recv.
 * Would-block results become BIO retry flags, which callers on a non-blocking socket rely on to
 * know when to wait.
 */
#include "clientapi/transport/NoSignalBio.h"

#include <openssl/bio.h>

#include <cstdint>
#include <mutex>

#include "platform/winsock.h"

namespace {

// The descriptor travels as a pointer-sized integer, so nothing is allocated or freed for it.
int FdOf(BIO* bio)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

SOCKET SocketOf(BIO* bio)
{
    const int fd = FdOf(bio);
    return fd < 0 ? INVALID_SOCKET : static_cast<SOCKET>(fd);
}

bool Retryable(int error)
{
    return error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAEINPROGRESS;
}

int BioWrite(BIO* bio, const char* data, int length)
{
    // Without the retry flag, SSL_get_error would report a full send buffer as a failed connection
    // instead of SSL_ERROR_WANT_WRITE.
    BIO_clear_retry_flags(bio);
    const int n = send(SocketOf(bio), data, length, 0);
    if (n == SOCKET_ERROR && Retryable(WSAGetLastError()))
        BIO_set_retry_write(bio);
    return n;
}

int BioRead(BIO* bio, char* data, int length)
{
    BIO_clear_retry_flags(bio);
    const int n = recv(SocketOf(bio), data, length, 0);
    if (n == SOCKET_ERROR && Retryable(WSAGetLastError()))
        BIO_set_retry_read(bio);
    return n;
}

int BioPuts(BIO* bio, const char* text)
{
    int length = 0;
    while (text[length])
        ++length;
    return BioWrite(bio, text, length);
}

long BioCtrl(BIO* bio, int cmd, long, void* ptr)
{
    switch (cmd) {
    // OpenSSL flushes during the handshake and takes 0 as failure; nothing is buffered here, so
    // success is the answer.
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_C_GET_FD:
        if (ptr)
            *static_cast<int*>(ptr) = FdOf(bio);
        return FdOf(bio);
    default:
        return 0;
    }
}

int BioCreate(BIO* bio)
{
    // BIO_read and BIO_write refuse a BIO that is not marked initialised.
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* Method()
{
    static std::once_flag once;
    static BIO_METHOD* method = nullptr;
    std::call_once(once, [] {
        method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "nosignal socket");
        BIO_meth_set_write(method, BioWrite);
        BIO_meth_set_read(method, BioRead);
        BIO_meth_set_puts(method, BioPuts);
        BIO_meth_set_ctrl(method, BioCtrl);
        BIO_meth_set_create(method, BioCreate);
    });
    return method;
}

}  // namespace

namespace NoSignalBio {

BIO* Create(int fd)
{
    BIO* bio = BIO_new(Method());
    if (bio)
        BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    return bio;
}

}  // namespace NoSignalBio
