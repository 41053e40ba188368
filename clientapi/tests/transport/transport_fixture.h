// Shared pieces of the transport tests: a temporary folder, requests framed as the client frames them.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clientapi/records/SocketRequest.h"
#include "testing/servers/FakeSignServer.h"
#include "testing/wait/WaitUntil.h"

namespace transport_test {

class TempDir {
public:
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array and not a literal pointer. The variable is process-wide and overwritten each time, so
    // two folders alive at once would leave it naming the later one.
    TempDir()
    {
        char pattern[] = "/tmp/transport-test-XXXXXX";
        path_ = mkdtemp(pattern);
        setenv("TOKENSUITE_ROOT", path_.c_str(), 1);
    }
    // rmdir removes an empty folder only, so the files go first. The list is flat: unlink does not
    // remove a subfolder, and one left inside would keep the whole folder on disk.
    ~TempDir()
    {
        for (const std::string& name : Files())
            unlink((path_ + "/" + name).c_str());
        rmdir(path_.c_str());
    }
    const std::string& Path() const { return path_; }
    // Returns a copy gathered before the folder is closed, so the destructor can delete while it
    // walks the names. A folder that cannot be opened gives an empty list.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        if (DIR* dir = opendir(path_.c_str())) {
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    names.push_back(name);
            }
            closedir(dir);
        }
        return names;
    }

private:
    std::string path_;
};

// A business-type request with its bytes kept alive beside the SocketRequest that points at them.
struct Request {
    std::string bytes;
    SocketRequest request;

    Request(const fakeserver::FakeSignServer& server, const std::string& body, int timeOut = 5,
            const std::string& business = "test.echo")
        : Request(server.Address(), server.PortText(), body, timeOut, business)
    {
    }
    // Both length headers carry the body size alone, while lDataSize counts head and body: for the
    // body "one-shot" the headers say 8. The pointer is taken after bytes has its final text,
    // since a later change to the string could move the buffer.
    Request(const std::string& host, const std::string& port, const std::string& body, int timeOut = 5,
            const std::string& business = "test.echo")
    {
        bytes = "POST / HTTP/1.1\r\nAccept-Language: zh-cn\r\nHost: " + host + ":" + port +
                "\r\nmessagetype: http\r\nversion: 1.0\r\nConnection: Keep-Alive\r\nbusinesstype: " + business +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\ntotallength: " +
                std::to_string(body.size()) + "\r\n\r\n" + body;
        request.pbData = reinterpret_cast<const BYTE*>(bytes.data());
        request.lDataSize = static_cast<int>(bytes.size());
        request.strHost = host;
        request.strPort = port;
        request.iTimeOut = timeOut;
    }
    // A copy's pbData would still point into the source's bytes, so copying is ruled out, and
    // moving with it.
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
};

// Started fake servers, one on each loopback address.
inline std::vector<std::unique_ptr<fakeserver::FakeSignServer>> StartServers(std::initializer_list<const char*> addresses)
{
    std::vector<std::unique_ptr<fakeserver::FakeSignServer>> servers;
    for (const char* address : addresses) {
        fakeserver::FakeSignServer::Options options;
        options.address = address;
        servers.push_back(std::make_unique<fakeserver::FakeSignServer>(options));
        // A server that fails to start is left out, so the result can be shorter than the address
        // list and a test should check its size before indexing.
        if (!servers.back()->Start())
            servers.pop_back();
    }
    return servers;
}

// Polls a condition until it holds or a deadline a busy machine holds passes (servers run on their own
// threads).
template <typename Predicate>
bool Eventually(Predicate predicate)
{
    return testwait::WaitUntil(predicate);
}

// For "HTTP/1.1 200 OK\r\n\r\nabc" the blank line is found at 15 and the body starts at 19. A
// reply without a blank line gives the same empty text as a reply with an empty body.
inline std::string BodyOf(const std::string& reply)
{
    const size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

}  // namespace transport_test
