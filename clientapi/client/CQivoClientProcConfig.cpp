// Reading ServerInfo.ini into the client object.
#include <cstdio>
#include <cstdlib>

#include "clientapi/client/CQivoClientProc.h"
#include "clientapi/client/ServerInfoKeys.h"
#include "clientapi/codec/LogSetup.h"
#include "clientapi/client/ClientLog.h"
#include "clientapi/transport/QivoTlsSettings.h"

namespace {

// Most [LoadBalancing] entries read; a larger num is cut here.
const int kMaxLoadBalancing = 1024;
// Largest MiB value whose byte count fits an int.
const int kMaxMiB = 2047;

// True when the host text is a dotted address with a number out of range followed by more text.
bool IsBadDottedHost(const std::string& host)
{
    int a = -1, b = -1, c = -1, d = -1;
    char rest[4096] = {};
    const int fields = std::sscanf(host.c_str(), "%d.%d.%d.%d%4095s", &a, &b, &c, &d, rest);
    // A host name stops the scan before four numbers are read and is accepted as it is.
    if (fields < 4 || a == -1 || b == -1 || c == -1 || d == -1)
        return false;
    const auto out = [](int n) { return n < 0 || n > 255; };
    return (out(a) || out(b) || out(c) || out(d)) && rest[0] != '\0';
}

}  // namespace

void CQivoClientProc::ReadLoadBalancing(const char* file)
{
    // The list is emptied first, so reading the configuration again replaces the entries instead
    // of doubling them.
    m_vLoadBalancing.clear();
    int num = serverinfo::AtoiText(serverinfo::ReadText("LoadBalancing", "num", "0", file).c_str());
    if (num > kMaxLoadBalancing) {
        CLIENT_LOG("CQivoClientProc::GetConfigInfo", "LoadBalancing num:%d, reading %d\n", num, kMaxLoadBalancing);
        num = kMaxLoadBalancing;
    }
    // Keys are numbered from 1: host1 with port1, host2 with port2. A num of zero or below leaves
    // the list empty.
    for (int i = 1; i <= num; ++i) {
        const std::string index = std::to_string(i);
        const std::string host = serverinfo::ReadText("LoadBalancing", ("host" + index).c_str(), "0", file);
        const int port = serverinfo::AtoiText(serverinfo::ReadText("LoadBalancing", ("port" + index).c_str(), "8000", file).c_str());
        if (IsBadDottedHost(host)) {
            CLIENT_LOG("CQivoClientProc::GetConfigInfo", "LoadBalancing host%d:%s skipped\n", i, host.c_str());
            continue;
        }
        m_vLoadBalancing.push_back(ServerAddress{host, static_cast<unsigned short>(port)});
    }
}

int CQivoClientProc::GetConfigInfo()
{
    CLIENT_LOG("CQivoClientProc::GetConfigInfo", "m_strConfigPath.c_str():%s\n", m_strConfigPath.c_str());
    m_lErrCode = 0;
    const char* file = m_strConfigPath.c_str();
    int count = 0;
    const serverinfo::KeyRow* rows = serverinfo::Rows(&count);
    // The row table drives the loading: a row gives section, key and default, and its kind tells
    // which member pointer receives the value. A new plain setting therefore needs a row there,
    // not code here.
    for (int i = 0; i < count; ++i) {
        const serverinfo::KeyRow& row = rows[i];
        if (row.kind == serverinfo::KeyKind::LoadBalancing) {
            ReadLoadBalancing(file);
            continue;
        }
        const std::string value = serverinfo::ReadText(row.section, row.key, row.defaultValue, file);
        switch (row.kind) {
        case serverinfo::KeyKind::Text:
            this->*row.text = value;
            break;
        case serverinfo::KeyKind::Integer:
            this->*row.integer = serverinfo::AtoiText(value.c_str());
            break;
        case serverinfo::KeyKind::Flag:
            this->*row.flag = serverinfo::AtoiText(value.c_str()) != 0;
            break;
        case serverinfo::KeyKind::MiB: {
            int mib = serverinfo::AtoiText(value.c_str());
            // The range is tested before the shift, because 2047 << 20 is 2146435072 and still
            // fits an int, while 2048 << 20 would be 2^31 and overflow.
            if (mib < 0 || mib > kMaxMiB) {
                CLIENT_LOG("CQivoClientProc::GetConfigInfo", "[%s] %s:%d out of range, read as 0\n", row.section,
                           row.key, mib);
                mib = 0;
            }
            // The member holds bytes, not MiB: a setting of 16 is stored as 16777216.
            this->*row.integer = mib << 20;
            break;
        }
        case serverinfo::KeyKind::LoadBalancing:
            break;
        }
        // Comparing the member pointer picks out the row that has just filled m_iIsLog, so output
        // is switched on before the remaining rows are read. Only the value 1 does this here.
        if (row.integer == &CQivoClientProc::m_iIsLog && m_iIsLog == 1)
            CLogSetup::Instance().SetOutputEnabled(true);
    }
    QivoTlsSettings::LoadFromProfile(file);
    return m_lErrCode;
}
