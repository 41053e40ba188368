// Result codes of the transport (sockets, TLS, pools).
#pragma once

enum QivoTransportCode : int {
    QIVO_ERR_TLS_HANDSHAKE = 3301,   // the TLS handshake was refused
    QIVO_ERR_TLS_WRITE = 3302,
    QIVO_ERR_TLS_READ = 3303,
    QIVO_ERR_NET_INIT = 3802,
    QIVO_ERR_NET_SOCKET = 3803,      // no socket could be created; also: no server registered
    QIVO_ERR_NET_CONNECT = 3804,     // waiting on the socket failed, or the server is marked dead
    QIVO_ERR_NET_TIMEOUT = 3806,     // the connection was not ready in time
    QIVO_ERR_NET_RECV = 3807,
    QIVO_ERR_NET_CLOSED = 3809,      // the server closed the connection
    QIVO_ERR_NET_SEND = 3810,
    QIVO_ERR_NET_RECV_TIMEOUT = 3814,
    QIVO_ERR_POOL_LIMIT = 3815,      // the socket pool is full
    QIVO_ERR_POOL_EMPTY = 3816,      // no pooled connection could be obtained
    QIVO_ERR_NET_NO_MORE = 3817,     // internal: no more data for now
    QIVO_ERR_NET_RESOLVE = 3818,
    QIVO_ERR_NET_REUSEADDR = 3819
};
