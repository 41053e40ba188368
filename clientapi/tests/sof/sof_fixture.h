// An SOF object configured by a ServerInfo.ini in the system folder, pointed at a fake signing server,
// and the openssl command line for fixtures.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "clientapi/api/sof/CSOF_QivoPexa_ClientProc.h"
#include "clientapi/tests/client/client_fixture.h"
#include "testing/servers/FakeSignServer.h"
#include "testing/servers/SvcReplyTable.h"

namespace sof_test {

// Output of a shell command; its exit status through *status when given.
inline std::string Shell(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char chunk[4096];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        out.append(chunk, n);
    const int rc = pclose(pipe);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

inline std::string Trim(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// A malloc'd answer taken over (freed with free()).
struct Answer {
    char* text = nullptr;
    int len = -1;
    ~Answer() { std::free(text); }
    std::string Str() const { return text ? std::string(text, static_cast<size_t>(len < 0 ? 0 : len)) : "<null>"; }
    void Reset()
    {
        std::free(text);
        text = nullptr;
        len = -1;
    }
};

class SofTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.Start()); }

    // Writes ServerInfo.ini into the system folder and makes a new SOF object from it.
    void MakeObject(int mode, const std::string& extra = "")
    {
        client_test::WriteBytes(root_.SystemDir() + "/ServerInfo.ini",
                                "[ServerInfo]\r\nhost=" + server_.Address() + "\r\nport=" + server_.PortText() +
                                    "\r\nuri=/signserver\r\ntimeout=5\r\nretrytimes=0\r\nIsUsedNewTCP=0\r\n"
                                    "[SOF]\r\nstandardVersion=" + std::to_string(mode) + "\r\n" + extra);
        sof_ = std::make_unique<CSOF_QivoPexa_ClientProc>();
    }

    fakeserver::RecordedRequest Last() const
    {
        const auto all = server_.Requests();
        return all.empty() ? fakeserver::RecordedRequest() : all.back();
    }

    client_test::TempRoot root_;
    fakeserver::FakeSignServer server_;
    std::unique_ptr<CSOF_QivoPexa_ClientProc> sof_;
};

}  // namespace sof_test
