/*
 * Converts text between UTF-8, UTF-16 and the local code page, and reads files whose paths arrive
 * as UTF-8. ReadCertificateFile filters what ReadFileBlock returns, and ReadFileBlock first relies
 * on GetFileSize for the size and the checks on the path. Both of these convert the path
 * themselves and open the file separately. The file methods answer with QIVO_ codes.
 */
#include "clientapi/codec/fileutil/QivoFileText.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "clientapi/records/QivoResultCodes.h"
#include "platform/codepage.h"

namespace {

struct FileCloser {
    // unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches
    // fclose.
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

}  // namespace

int QivoFileText::Utf8ToLocal(const std::string& text, std::string& out) const
{
    if (IsDefaultCharset())
        out = text;
    else
        out = WideToLocal(platform::MultiByteToWide(CP_UTF8, text));
    return static_cast<int>(out.size());
}

int QivoFileText::LocalToUtf8(const std::string& text, std::string& out) const
{
    if (IsDefaultCharset())
        out = text;
    else
        out = platform::WideToMultiByte(CP_UTF8, LocalToWide(text));
    return static_cast<int>(out.size());
}

bool QivoFileText::AnsiToUtf8(const std::string& text, std::string& out)
{
    out.clear();
    // MultiByteToWideChar fails for a length of 0, so empty text is answered before the call.
    if (text.empty())
        return true;
    const int n = static_cast<int>(text.size());
    int wide = MultiByteToWideChar(CP_ACP, 0, text.data(), n, nullptr, 0);
    if (wide <= 0)
        return false;
    std::u16string w(static_cast<size_t>(wide), u'\0');
    if (MultiByteToWideChar(CP_ACP, 0, text.data(), n, &w[0], wide) != wide)
        return false;
    int narrow = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    if (narrow <= 0)
        return false;
    out.resize(static_cast<size_t>(narrow));
    return WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, &out[0], narrow, nullptr, nullptr) == narrow;
}

std::string QivoFileText::WideToLocal(const std::u16string& text)
{
    return platform::WideToMultiByte(CP_ACP, text);
}

std::u16string QivoFileText::LocalToWide(const std::string& text)
{
    return platform::MultiByteToWide(CP_ACP, text);
}

void QivoFileText::GetFileName(const std::string& path, std::string& out)
{
    const size_t back = path.rfind('\\');
    const size_t slash = path.rfind('/');
    size_t sep;
    if (back != std::string::npos && slash != std::string::npos)
        sep = back < slash ? back : slash;
    else if (back != std::string::npos)
        sep = back;
    else if (slash != std::string::npos)
        sep = slash;
    else
        return;
    out = path.substr(sep + 1);
}

int QivoFileText::GetFileSize(const std::string& path, long long* pSize) const
{
    if (path.empty())
        return QIVO_ERR_PARAM;
    std::string local;
    Utf8ToLocal(path, local);
    std::error_code ec;
    if (!std::filesystem::exists(local, ec))
        return QIVO_ERR_FILE_MISSING;
    // Mode "r+b" never creates the file, and it needs write access as well as read access.
    FilePtr file(std::fopen(local.c_str(), "r+b"));
    if (!file)
        return QIVO_ERR_FILE_OPEN;
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        return QIVO_ERR_FILE_OPEN;
    long long size = std::ftell(file.get());
    std::fseek(file.get(), 0, SEEK_SET);
    if (size < 0)
        return QIVO_ERR_FILE_OPEN;
    // Stored before the empty check, so a caller gets size 0 together with QIVO_ERR_FILE_EMPTY;
    // ReadFileBlock depends on that.
    if (pSize)
        *pSize = size;
    return size == 0 ? QIVO_ERR_FILE_EMPTY : QIVO_OK;
}

int QivoFileText::ReadCertificateFile(const std::string& path, std::string& out) const
{
    std::vector<BYTE> content;
    long long size = 0;
    out.clear();
    const int code = ReadFileBlock(path, content, &size);
    if (code != QIVO_OK)
        return code;
    // Line breaks and tabs are dropped, spaces stay, and a zero byte ends the text: AB, CR, LF, CD
    // gives "ABCD".
    for (const BYTE b : content) {
        if (b == '\0')
            break;
        if (b != '\n' && b != '\r' && b != '\t')
            out += static_cast<char>(b);
    }
    return QIVO_OK;
}

int QivoFileText::ReadFileBlock(const std::string& path, std::vector<BYTE>& out, long long* pSize) const
{
    long long size = -1;
    int rc = GetFileSize(path, &size);
    // An empty file is let through so that out is emptied below before QIVO_ERR_FILE_EMPTY is
    // returned. For the codes returned here, out keeps its old content.
    if (rc != QIVO_OK && rc != QIVO_ERR_FILE_EMPTY)
        return rc;
    std::string local;
    Utf8ToLocal(path, local);
    try {
        out.assign(static_cast<size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        return QIVO_ERR_MEMORY;
    } catch (const std::length_error&) {
        return QIVO_ERR_MEMORY;
    }
    FilePtr file(std::fopen(local.c_str(), "r+b"));
    if (!file)
        return QIVO_ERR_FILE_OPEN;
    size_t got = size > 0 ? std::fread(out.data(), 1, out.size(), file.get()) : 0;
    if (got == 0)
        return QIVO_ERR_FILE_EMPTY;
    // A short read shrinks out to the bytes received, and pSize reports that count, not the size
    // measured earlier.
    out.resize(got);
    if (pSize)
        *pSize = static_cast<long long>(got);
    return QIVO_OK;
}
