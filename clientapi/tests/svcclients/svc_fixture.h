// Shared pieces of the service-client tests: a record pointed at a fake server, file helpers.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "clientapi/records/ConfigInfo.h"
#include "clientapi/tests/transport/transport_fixture.h"
#include "testing/servers/FakeSignServer.h"

namespace svc_test {

// Baseline record without retries; tests that need other time-outs, retries or block sizes change
// their own copy.
inline ConfigInfo RecordFor(const fakeserver::FakeSignServer& server)
{
    ConfigInfo record;
    record.m_strServerIP = server.Address();
    record.m_strServerPort = server.PortText();
    record.m_iTimeOut = 5;
    record.m_iGFlag = 1;
    record.m_iBlockPosition = 1;
    record.m_strFileSystemCharset = "default";
    record.m_iRetryTimes = 0;
    return record;
}

inline void WriteFile(const std::string& path, const std::string& content)
{
    // The temporary stream closes at the end of the statement, so the content is on disk before a
    // client opens the file.
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes 0..n-1 of a repeating, position-dependent pattern.
inline std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    // The i / 251 term shifts the 26-letter cycle: byte 251 is 'Q' instead of 'P', so misplaced
    // blocks show.
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('A' + (i * 7 + i / 251) % 26);
    return s;
}

// Pads but never cuts to eight: 1808 gives "00001808".
inline std::string Digits8(size_t n)
{
    char text[16];
    snprintf(text, sizeof(text), "%08zu", n);
    return text;
}

}  // namespace svc_test
