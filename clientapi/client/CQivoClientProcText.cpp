// Path and text conversions of the client object, the path splitters and the local random generator.
#include <openssl/rand.h>

#include "clientapi/client/CQivoClientProc.h"
#include "platform/codepage.h"

namespace {

bool IsDefaultCharset(const std::string& charset)
{
    return charset == "default";
}

// Position of the last "\" or "/", or npos.
size_t LastSeparator(const std::string& path)
{
    return path.find_last_of("\\/");
}

}  // namespace

std::u16string CQivoClientProc::LocalToWide(const std::string& text)
{
    return platform::MultiByteToWide(CP_ACP, text);
}

std::string CQivoClientProc::WideToLocal(const std::u16string& text)
{
    return platform::WideToMultiByte(CP_ACP, text);
}

int CQivoClientProc::ConvertPathToFileSystemCharset(const char* text, std::string& out)
{
    const std::string source = text ? text : "";
    if (IsDefaultCharset(m_strFileSystemCharset))
        out = source;
    else
        out = platform::WideToMultiByte(CP_UTF8, LocalToWide(source));
    return static_cast<int>(out.size());
}

int CQivoClientProc::ConvertPathToLocal(const char* text, std::string& out)
{
    const std::string source = text ? text : "";
    if (IsDefaultCharset(m_strFileSystemCharset))
        out = source;
    else
        out = WideToLocal(platform::MultiByteToWide(CP_UTF8, source));
    return static_cast<int>(out.size());
}

// A path with both kinds of separator splits at the last one of either kind.
void CQivoClientProc::GetFolderOfPath(const std::string& path, std::string& out)
{
    const size_t pos = LastSeparator(path);
    if (pos != std::string::npos)
        out = path.substr(0, pos + 1);
}

void CQivoClientProc::GetFileNameOfPath(const std::string& path, std::string& out)
{
    const size_t pos = LastSeparator(path);
    if (pos != std::string::npos)
        out = path.substr(pos + 1);
}

// Fills the whole buffer (its capacity) from the system's random source; the caller uses len bytes.
int CQivoClientProc::GenerateRandomLocal(int len, unsigned char* buf, int* bufLen)
{
    if (len <= 0 || !bufLen)
        return 3001;
    if (!buf) {
        *bufLen = len;
        return 3001;
    }
    if (*bufLen < len)
        return 3106;
    if (RAND_bytes(buf, *bufLen) != 1)
        return 3002;
    *bufLen = len;
    return 0;
}

// Every occurrence is replaced once; the search goes on after the inserted text.
std::string CQivoClientProc::ReplaceAll(std::string text, std::string pattern, std::string replacement)
{
    if (pattern.empty())
        return text;
    size_t pos = 0;
    while ((pos = text.find(pattern, pos)) != std::string::npos) {
        text.replace(pos, pattern.size(), replacement);
        pos += replacement.size();
    }
    return text;
}
