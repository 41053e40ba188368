// Companion of the seal client: the record of the running operation, request assembly, transport
// with retries, reply parsing, and the file and text operations of block transfers.
#pragma once

#include <string>

#include "clientapi/codec/QivoCritical.h"
#include "clientapi/codec/fileutil/QivoFileText.h"
#include "clientapi/records/ConfigInfo.h"
#include "clientapi/records/SignRequestInfo.h"
#include "clientapi/records/SocketReply.h"
#include "clientapi/records/SocketRequest.h"
#include "clientapi/records/VerifyRequestInfo.h"
#include "clientapi/transport/service/PooledLease.h"
#include "platform/types.h"

class HPTCPPullAgent;

class QivoPublic
{
public:
    QivoPublic() = default;
    QivoPublic(const QivoPublic&) = delete;
    QivoPublic& operator=(const QivoPublic&) = delete;

    void Attach(ConfigInfo* record) { m_pRecord = record; }
    ConfigInfo* Record() const { return m_pRecord; }
    CQivoCritical& Lock() { return m_lock; }
    const std::string& ServerError() const { return m_strServerError; }

    SignRequestInfo BuildSignRequest(ConfigInfo* record);
    VerifyRequestInfo BuildVerifyRequest(ConfigInfo* record);

    // One sign-side request; the two item buffers receive the reply's plain text and temporary file name.
    int SignData(const char* certRef, const BYTE* data, int dataLen, int requestCode, BYTE* out, int* outLen,
                 ConfigInfo* record, int ignored, BYTE rawResult, int token, const char* fileName, const char* sealId,
                 BYTE* item1, int* item1Len, BYTE* item2, int* item2Len);

    int SendRequest(ConfigInfo* record, SocketRequest& request, SocketReply& reply);
    // Retries on the failed connection, which the caller still holds, reconnected when its server closed
    // it; every exchange ends by deadline (0: the record's time-out from now).
    int RetrySend(ConfigInfo* record, SocketRequest& request, SocketReply& reply, HPTCPPullAgent* failed,
                  int firstCode, ULONGLONG deadline = 0);
    // The pooled connection of the running request, held from first to last block during a transfer.
    PooledLease& Lease() { return m_lease; }

    int ParseSignResponse(int requestCode, SocketReply& reply, BYTE* out, int* outLen, ConfigInfo* record,
                          BYTE* item1, int* item1Len, BYTE* item2, int* item2Len);
    int ParseVerifyResponse(int requestCode, SocketReply& reply, BYTE* out, int* outLen, ConfigInfo* record);

    // File and text operations under the attached record's charset.
    QivoFileText Text() const;
    int GetFileSize(const char* path, long long* size) const;
    // The chunked flag (m_iIsBlockMode); *readSize the block size or the file size.
    int GetBlockMode(const char* path, long long* readSize);
    int WriteResultBlock(int requestCode, const BYTE* data, int len, const std::string& outputPath, int decode);

private:
    int HandItems(const SocketReply& reply, bool copy, BYTE* item1, int* item1Len, BYTE* item2, int* item2Len);

    int m_iLastSocket = -1;
    ConfigInfo* m_pRecord = nullptr;   // not owned
    CQivoCritical m_lock;
    std::string m_strServerError;      // local code page
    PooledLease m_lease;
};
