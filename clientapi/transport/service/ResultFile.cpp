/*
 * Writes block results to a local file, decoding Base64 first on request. The caller's firstWrite
 * flag links the calls: WriteResult passes it on to Write, which truncates while it is set and
 * then clears it.
 */
#include "clientapi/transport/service/ResultFile.h"

#include <cstdio>
#include <vector>

#include "clientapi/codec/Base64.h"
#include "clientapi/records/QivoResultCodes.h"

int ResultFile::Write(const std::string& localPath, const void* data, size_t len, int* firstWrite)
{
    if (localPath.empty() || !data || !firstWrite)
        return QIVO_ERR_PARAM;
    FILE* file = std::fopen(localPath.c_str(), *firstWrite ? "w+b" : "a+b");
    if (!file)
        return QIVO_ERR_FILE_OPEN;
    *firstWrite = 0;
    const size_t written = len ? std::fwrite(data, 1, len, file) : 0;
    // Buffered bytes may fail to reach the disk only at close, so a failed fclose counts as a
    // failed write.
    const bool closed = std::fclose(file) == 0;
    return (written == len && closed) ? QIVO_OK : QIVO_ERR_FILE_OPEN;
}

int ResultFile::WriteResult(int requestCode, const BYTE* data, int len, const std::string& localPath, int decode,
                            int* firstWrite)
{
    if (localPath.empty() || !data)
        return QIVO_ERR_PARAM;
    if (decode && requestCode != 34) {
        int cap = Base64DecodedLength(len);
        // At least one byte, so data() is not null and an empty result is not refused by Write.
        std::vector<BYTE> decoded(static_cast<size_t>(cap > 0 ? cap : 1));
        if (!Base64DecodeBuffer(reinterpret_cast<const char*>(data), len, decoded.data(), &cap))
            return QIVO_ERR_BASE64_DECODE;
        return Write(localPath, decoded.data(), static_cast<size_t>(cap), firstWrite);
    }
    return Write(localPath, data, static_cast<size_t>(len), firstWrite);
}
