// A callback receiver for tests: the fake server on loopback (HTTP or HTTPS with the fake servers'
// certificate) answering every request with 200 and an empty body, and recording what it gets.
#pragma once

#include <string>
#include <vector>

#include "testing/servers/FakeSignServer.h"

namespace fakeserver {

class CallbackReceiver {
public:
    explicit CallbackReceiver(bool tls = false);

    bool Start() { return server_.Start(); }
    void Stop() { server_.Stop(); }
    // The URL of path on the receiver ("http://127.0.0.1:port/path" or "https://...").
    std::string Url(const std::string& path = "/callback") const;
    std::vector<RecordedRequest> Requests() const { return server_.Requests(); }
    std::vector<std::string> Bodies() const;
    void Clear() { server_.ClearRequests(); }
    // Waits (real time, at most timeoutMs) until count requests arrived.
    bool WaitForRequests(size_t count, int timeoutMs) const { return server_.WaitForRequests(count, timeoutMs); }
    FakeSignServer& Server() { return server_; }

private:
    FakeSignServer server_;
};

}  // namespace fakeserver
