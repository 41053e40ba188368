// Text, path and file helpers of the service clients and the message builders.
// Paths are in the caller's form: UTF-8 unless the charset is "default".
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

class QivoFileText
{
public:
    explicit QivoFileText(std::string charset = "UTF-8") : m_strCharset(std::move(charset)) {}

    void SetCharset(const std::string& charset) { m_strCharset = charset; }
    const std::string& Charset() const { return m_strCharset; }
    bool IsDefaultCharset() const { return m_strCharset == "default"; }

    // UTF-8 to the local code page (unchanged with "default"); returns the output length.
    int Utf8ToLocal(const std::string& text, std::string& out) const;
    // The local code page to UTF-8 (unchanged with "default"); returns the output length.
    int LocalToUtf8(const std::string& text, std::string& out) const;
    // The system code page to UTF-8 whatever the charset; false when a step fails.
    static bool AnsiToUtf8(const std::string& text, std::string& out);
    static std::string WideToLocal(const std::u16string& text);
    static std::u16string LocalToWide(const std::string& text);

    // The part after the first-standing of the last "\\" and the last "/"; out unchanged without either.
    static void GetFileName(const std::string& path, std::string& out);

    // 0, 3001 (no path), 3003 (missing), 3005 (not opened for update) or 3007 (empty); *pSize the size.
    int GetFileSize(const std::string& path, long long* pSize) const;
    // The whole file: the codes of GetFileSize, 3002 when the buffer cannot be had, 3007 when nothing is read.
    int ReadFileBlock(const std::string& path, std::vector<BYTE>& out, long long* pSize) const;
    // A certificate file as one line: the file up to its first zero byte without line feeds, carriage
    // returns and tabs, whatever line ends it has. The codes of ReadFileBlock.
    int ReadCertificateFile(const std::string& path, std::string& out) const;

private:
    std::string m_strCharset;
};
