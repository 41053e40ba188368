// A fake signing server for tests: HTTP/1.1 over TCP or TLS on a loopback address, kept-alive
// connections, scripted replies by businesstype or svcid, fault knobs and a record of every request.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/servers/FakeRequest.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace fakeserver {

class FakeSignServer {
public:
    struct Options {
        std::string address = "127.0.0.1";   // a loopback address only
        bool tls = false;
        unsigned short port = 0;             // 0: an ephemeral port
        // Longer bodies are read through and kept as length and SHA-256 only.
        unsigned long long keepBodyLimit = 64ull << 20;
    };

    FakeSignServer();
    explicit FakeSignServer(Options options);
    ~FakeSignServer();
    FakeSignServer(const FakeSignServer&) = delete;
    FakeSignServer& operator=(const FakeSignServer&) = delete;

    bool Start();
    void Stop();

    const std::string& Address() const { return options_.address; }
    unsigned short Port() const { return port_.load(); }
    std::string PortText() const { return std::to_string(Port()); }
    bool IsTls() const { return options_.tls; }
    // The certificate every fake server presents (PEM), and a file holding it.
    static std::string CertificatePem();
    static bool WriteCertificate(const std::string& path);

    // Reply for a businesstype or svcid; the empty key sets the reply for every other request.
    void Script(const std::string& key, const ScriptedReply& reply);
    // Answers requests that have no script of their own key before the catch-all script and the
    // default reply; it returns false for requests it does not answer.
    using Responder = std::function<bool(const RecordedRequest&, ScriptedReply*)>;
    void SetResponder(Responder responder);
    // Applies to the next count requests other than probes (-1: all of them).
    void SetFault(const Fault& fault, int count = -1);
    void ClearFault();
    // A muted server closes probe connections without an answer.
    void SetProbeMuted(bool muted);
    // A refusing server closes its listening socket (connects are refused); false listens again on
    // the same port.
    bool SetRefusing(bool refusing);
    // A dropping server listens with a full accept queue and accepts nothing: new connects get no
    // answer at all and hang until the client gives up; false listens again on the same port.
    bool SetDroppingConnects(bool dropping);
    // Resets every open connection now (the peer sees a connection reset).
    void ResetConnections();

    std::vector<RecordedRequest> Requests() const;
    size_t RequestCount() const;
    size_t ProbeCount() const;
    // Probes whose connection's thread has ended and been joined.
    size_t ProbesEnded() const;
    void ClearRequests();
    int AcceptedConnections() const { return accepted_.load(); }
    int OpenConnections() const;
    // The thread of every connection that closed has ended; connections still open keep theirs.
    bool Settled() const;
    // Waits (real time) until count requests other than probes arrived; false at the deadline. The wait
    // ends when they come, so a timeoutMs shorter than a deadline a busy machine holds is raised to it.
    bool WaitForRequests(size_t count, int timeoutMs) const;

    // The reply a request gets without a script: business type requests echo the body with
    // "errorcode: 0", service-identifier requests get a DSignContext XML reply.
    static std::string DefaultReply(const RecordedRequest& request);
    static std::string Render(const ScriptedReply& reply);

private:
    struct Connection;

    // A listening socket on the server's address and port; -1 when it cannot be had.
    int BindListener(int backlog, sockaddr_in* bound);
    bool OpenListener();
    bool OpenDroppingListener();
    void CloseDroppingListener();
    void AcceptLoop();
    void Serve(const std::shared_ptr<Connection>& connection);
    bool HandleRequest(Connection& connection, const RecordedRequest& request);
    // Reads a large body through (what the buffer holds first); false when the connection ends.
    bool ReadLargeBody(Connection& connection, std::string& buffer, RecordedRequest& request);
    bool TakeFault(Fault* fault);
    std::string ReplyFor(const RecordedRequest& request);
    void Hold(Connection& connection);
    void ReapThreads(bool all);

    Options options_;
    std::atomic<unsigned short> port_{0};
    SSL_CTX* ctx_ = nullptr;
    std::atomic<int> listenFd_{-1};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> wantRefusing_{false};
    std::atomic<bool> refusing_{false};
    std::atomic<bool> probeMuted_{false};
    std::atomic<bool> wantDropping_{false};
    std::atomic<bool> dropping_{false};
    std::vector<int> dropFds_;   // the full-queue listener and the connections that fill its queue
    std::atomic<int> accepted_{0};
    std::thread acceptThread_;

    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::map<std::string, ScriptedReply> scripts_;
    Responder responder_;
    Fault fault_;
    int faultCount_ = 0;
    std::vector<RecordedRequest> requests_;
    size_t probes_ = 0;
    size_t probesEnded_ = 0;
    std::vector<std::shared_ptr<Connection>> open_;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
        std::shared_ptr<Connection> connection;
    };
    std::vector<Worker> workers_;
    // Connection threads not yet joined.
    std::atomic<int> unjoined_{0};
};

}  // namespace fakeserver
