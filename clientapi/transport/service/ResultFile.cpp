#include "clientapi/transport/service/ResultFile.h"

#include <cstdio>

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
    const bool closed = std::fclose(file) == 0;
    return (written == len && closed) ? QIVO_OK : QIVO_ERR_FILE_OPEN;
}
