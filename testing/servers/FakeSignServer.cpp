/*
 * Runs a scripted HTTP or HTTPS server on a loopback address: an accept thread polls the listener
 * and starts one worker thread per connection. The worker parses requests out of a buffer, and
 * HandleRequest picks the reply and any fault, records the request, wakes waiting tests and then
 * writes. Tests steer it through scripts, faults and flags for the wanted listener state, which
 * the accept thread carries out. One mutex guards the scripts, the request list and the connection
 * lists, and one condition variable reports their changes. Stop joins the accept thread before it
 * closes the listener.
 */
#include "testing/servers/FakeSignServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "testing/servers/HttpRequestParser.h"
#include "testing/servers/LargeBody.h"
#include "testing/servers/TlsIdentity.h"
#include "testing/wait/WaitUntil.h"

namespace fakeserver {

namespace {

// Longest single wait of the polling loops, so that they notice stopping_ and reset requests soon.
constexpr int kPollMs = 20;

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Server threads never take SIGPIPE; a client that went away shows as a failed write.
void BlockSigpipe()
{
    // OpenSSL writes to the socket without MSG_NOSIGNAL, so for TLS only the thread's signal mask
    // helps.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool IsLoopback(const std::string& address)
{
    in_addr value{};
    return inet_pton(AF_INET, address.c_str(), &value) == 1 && (ntohl(value.s_addr) >> 24) == 127;
}

}  // namespace

// One accepted socket, shared by its worker thread, open_ and the Worker record. Once the worker
// runs, it alone uses fd and ssl; other threads set resetRequested and leave the closing to it.
struct FakeSignServer::Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    int id = 0;
    std::atomic<bool> resetRequested{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> servedProbe{false};

    // 1 data read, 0 nothing yet, -1 closed or failed.
    int Read(std::string& into)
    {
        char buffer[16384];
        // Bytes that OpenSSL has already decrypted do not make the socket readable, so polling
        // while some are pending could wait for data that is already here.
        if (!ssl || SSL_pending(ssl) == 0) {
            pollfd entry{fd, POLLIN, 0};
            const int ready = poll(&entry, 1, kPollMs);
            if (ready == 0)
                return 0;
            if (ready < 0)
                return errno == EINTR ? 0 : -1;
        }
        if (ssl) {
            const int n = SSL_read(ssl, buffer, sizeof(buffer));
            if (n > 0) {
                into.append(buffer, static_cast<size_t>(n));
                return 1;
            }
            const int error = SSL_get_error(ssl, n);
            // A ready socket may hold only part of a TLS record. That is no failure, so the caller
            // just tries again.
            return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? 0 : -1;
        }
        const ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
            return 1;
        }
        // A count of 0 means that the peer has closed its side; it falls through to -1.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return 0;
        return -1;
    }

    // Sends all of data or returns false. A plain socket with a full send buffer is retried for up
    // to 4999 waits of 20 ms in a row, about 100 seconds, and any progress starts the count again.
    // A failed SSL_write ends the call at once.
    bool Write(const std::string& data)
    {
        size_t sent = 0;
        int stalls = 0;
        while (sent < data.size()) {
            int n;
            if (ssl) {
                n = SSL_write(ssl, data.data() + sent, static_cast<int>(data.size() - sent));
            } else {
                n = static_cast<int>(send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT));
            }
            if (n > 0) {
                sent += static_cast<size_t>(n);
                stalls = 0;
                continue;
            }
            if (!ssl && n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ++stalls < 5000) {
                pollfd entry{fd, POLLOUT, 0};
                poll(&entry, 1, kPollMs);
                continue;
            }
            return false;
        }
        return true;
    }

    void Close(bool reset)
    {
        // Only the first call acts; a second one would otherwise close a descriptor that is
        // already gone.
        if (closed.exchange(true))
            return;
        if (reset) {
            // Linger switched on with a time of 0 makes close send a RST instead of a FIN. The TLS
            // shutdown is skipped in this case, as it would announce an orderly end.
            linger value{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof(value));
        } else if (ssl) {
            SSL_shutdown(ssl);
        }
        if (ssl)
            SSL_free(ssl);
        ssl = nullptr;
        // SSL_set_fd does not hand the descriptor over to OpenSSL, so SSL_free leaves it open.
        close(fd);
        fd = -1;
    }
};

FakeSignServer::FakeSignServer() : FakeSignServer(Options()) {}

FakeSignServer::FakeSignServer(Options options) : options_(std::move(options)) {}

FakeSignServer::~FakeSignServer()
{
    // The workers use ctx_ for their handshakes, so they have to be joined before it is freed.
    Stop();
    if (ctx_)
        SSL_CTX_free(ctx_);
}

std::string FakeSignServer::CertificatePem()
{
    return TlsIdentity::Shared().CertificatePem();
}

bool FakeSignServer::WriteCertificate(const std::string& path)
{
    return TlsIdentity::Shared().WriteCertificate(path);
}

// Binds to port_; when that is 0 the kernel picks a free port, which getsockname reports through
// bound. OpenListener stores it, so a listener that is closed and reopened later comes back on the
// same port.
int FakeSignServer::BindListener(int backlog, sockaddr_in* bound)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    // Lets the port be bound again while earlier connections linger in TIME_WAIT, as happens when
    // a listener is reopened.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_.load());
    inet_pton(AF_INET, options_.address.c_str(), &address.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *bound = address;
    return fd;
}

bool FakeSignServer::OpenListener()
{
    sockaddr_in address{};
    const int fd = BindListener(64, &address);
    if (fd < 0)
        return false;
    port_ = ntohs(address.sin_port);
    listenFd_ = fd;
    return true;
}

bool FakeSignServer::OpenDroppingListener()
{
    sockaddr_in address{};
    const int fd = BindListener(0, &address);
    if (fd < 0)
        return false;
    dropFds_.push_back(fd);
    // Two connections fill a queue of length 0; later connection requests are dropped unanswered.
    for (int i = 0; i < 2; ++i) {
        const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (filler < 0)
            continue;
        connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        dropFds_.push_back(filler);
    }
    // The connects above do not block; the pause lets them fill the queue before the accept loop
    // reports the new state.
    SleepMs(50);
    return true;
}

void FakeSignServer::CloseDroppingListener()
{
    for (int fd : dropFds_)
        close(fd);
    dropFds_.clear();
}

// Only states the wish: the accept loop swaps the listeners and then sets dropping_. The result is
// false if that has not happened by the deadline, for instance when a change is asked of a server
// that is not running.
bool FakeSignServer::SetDroppingConnects(bool dropping)
{
    wantDropping_ = dropping;
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, testwait::kDeadline, [&] { return dropping_ == dropping; });
}

bool FakeSignServer::Start()
{
    // A joinable thread means that the server is running, so a second Start fails and leaves it
    // alone.
    if (acceptThread_.joinable() || !IsLoopback(options_.address))
        return false;
    port_ = options_.port;
    if (options_.tls && !ctx_) {
        const TlsIdentity& identity = TlsIdentity::Shared();
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (!ctx_ || SSL_CTX_use_certificate(ctx_, identity.Certificate()) != 1 ||
            SSL_CTX_use_PrivateKey(ctx_, identity.Key()) != 1)
            return false;
        // With TLS 1.3 the server would otherwise send session tickets by itself after the
        // handshake, ahead of any reply.
        SSL_CTX_set_num_tickets(ctx_, 0);
    }
    if (!OpenListener())
        return false;
    stopping_ = false;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void FakeSignServer::Stop()
{
    if (!acceptThread_.joinable())
        return;
    // The order matters: once the accept thread is joined, no new worker or listener can appear.
    // The workers see stopping_ and are joined next, and the descriptors are closed last.
    stopping_ = true;
    acceptThread_.join();
    ReapThreads(true);
    int fd = listenFd_.exchange(-1);
    if (fd >= 0)
        close(fd);
    CloseDroppingListener();
}

// Joins the workers that have ended, or with all set waits for every one of them.
void FakeSignServer::ReapThreads(bool all)
{
    // Nothing is allocated while no thread has ended: the accept loop calls this every poll.
    std::vector<Worker> finished;
    {
        std::lock_guard<std::mutex> guard(mu_);
        const auto ended = [all](const Worker& worker) { return all || worker.done->load(); };
        if (std::none_of(workers_.begin(), workers_.end(), ended))
            return;
        std::vector<Worker> running;
        for (auto& worker : workers_)
            (ended(worker) ? finished : running).push_back(std::move(worker));
        workers_.swap(running);
    }
    // The joins run without the lock, because a worker takes mu_ at the end of Serve and could
    // never finish if it were held here.
    size_t probes = 0;
    for (auto& worker : finished) {
        worker.thread.join();
        --unjoined_;
        probes += worker.connection->servedProbe ? 1 : 0;
    }
    // The records are freed before probesEnded_ rises, so a test that sees the new count knows the
    // probe threads are joined and their records gone.
    finished.clear();
    std::lock_guard<std::mutex> guard(mu_);
    probesEnded_ += probes;
}

void FakeSignServer::AcceptLoop()
{
    BlockSigpipe();
    int nextId = 0;
    while (!stopping_) {
        ReapThreads(false);
        if (wantDropping_ != dropping_) {
            const int fd = listenFd_.exchange(-1);
            if (fd >= 0)
                close(fd);
            if (wantDropping_) {
                OpenDroppingListener();
            } else {
                CloseDroppingListener();
                OpenListener();
            }
            {
                std::lock_guard<std::mutex> guard(mu_);
                dropping_ = wantDropping_.load();
            }
            changed_.notify_all();
        }
        if (wantRefusing_ != refusing_) {
            // Closing the listener makes the kernel refuse new connections, while open ones carry
            // on. If reopening fails, refusing_ stays true and the next pass tries again.
            if (wantRefusing_) {
                const int fd = listenFd_.exchange(-1);
                if (fd >= 0)
                    close(fd);
                refusing_ = true;
            } else if (OpenListener()) {
                refusing_ = false;
            }
            changed_.notify_all();
        }
        const int listenFd = listenFd_;
        // Refusing and dropping both leave listenFd_ at -1. When dropping, this also keeps the
        // loop from accepting the fillers and so emptying the full queue.
        if (listenFd < 0) {
            SleepMs(kPollMs);
            continue;
        }
        pollfd entry{listenFd, POLLIN, 0};
        if (poll(&entry, 1, kPollMs) <= 0)
            continue;
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const int one = 1;
        // Nagle's algorithm could otherwise merge the small pieces that the Split fault sends one
        // by one.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        connection->id = ++nextId;
        ++accepted_;
        auto done = std::make_shared<std::atomic<bool>>(false);
        // Held until the worker is listed, so open_, unjoined_ and workers_ agree for anyone who
        // takes the lock. A worker that ends at once has to wait here before it can leave open_.
        std::lock_guard<std::mutex> guard(mu_);
        open_.push_back(connection);
        ++unjoined_;
        workers_.push_back(Worker{std::thread([this, connection, done] {
                                      BlockSigpipe();
                                      Serve(connection);
                                      *done = true;
                                  }),
                                  done, connection});
    }
}

// Runs a connection from the handshake to the close. Each round parses first and reads only when
// the buffer holds no whole request, so requests sent back to back are answered in order without
// waiting for more input.
void FakeSignServer::Serve(const std::shared_ptr<Connection>& connection)
{
    Connection& conn = *connection;
    bool alive = true;
    if (options_.tls) {
        conn.ssl = SSL_new(ctx_);
        SSL_set_fd(conn.ssl, conn.fd);
        // The receive timeout makes a blocking SSL_accept return every 20 ms with WANT_READ, so
        // stopping_ gets checked. A silent client is given up after 500 attempts, about 10
        // seconds.
        timeval timeout{0, kPollMs * 1000};
        setsockopt(conn.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        alive = false;
        for (int attempt = 0; attempt < 500 && !stopping_; ++attempt) {
            const int rc = SSL_accept(conn.ssl);
            if (rc == 1) {
                alive = true;
                break;
            }
            const int error = SSL_get_error(conn.ssl, rc);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                break;
        }
        // SSL_get_error also looks at the thread's error queue, so an entry left by the handshake
        // could make a later read look failed.
        ERR_clear_error();
    }
    std::string buffer;
    while (alive && !stopping_ && !conn.resetRequested) {
        RecordedRequest request;
        size_t consumed = 0;
        const HttpRequestParser::Result parsed =
            HttpRequestParser::Parse(buffer, request, &consumed, options_.keepBodyLimit);
        if (parsed == HttpRequestParser::kBad) {
            conn.Write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            break;
        }
        if (parsed == HttpRequestParser::kDone || parsed == HttpRequestParser::kLargeBody) {
            // Cuts off only what was parsed. The rest is the start of a large body or of the next
            // request.
            buffer.erase(0, consumed);
            if (parsed == HttpRequestParser::kLargeBody && !ReadLargeBody(conn, buffer, request))
                break;
            request.connectionId = conn.id;
            request.tls = options_.tls;
            request.serverAddress = options_.address;
            alive = HandleRequest(conn, request);
            continue;
        }
        // A result of 0 only means nothing has come yet; going round again rechecks the flags.
        if (conn.Read(buffer) < 0)
            break;
    }
    // The socket is closed before the connection leaves open_, so a test that sees OpenConnections
    // fall knows the close is done.
    conn.Close(conn.resetRequested.load());
    std::lock_guard<std::mutex> guard(mu_);
    open_.erase(std::remove(open_.begin(), open_.end(), connection), open_.end());
    changed_.notify_all();
}

// Takes the body piece by piece, first from what is already buffered. Only the count that Feed
// returns is removed, so bytes after the body stay for the next parse. False means the connection
// ended, or was told to end, too early.
bool FakeSignServer::ReadLargeBody(Connection& conn, std::string& buffer, RecordedRequest& request)
{
    LargeBody body(request.bodyLength);
    while (!body.Done()) {
        if (buffer.empty()) {
            if (stopping_ || conn.resetRequested || conn.Read(buffer) < 0)
                return false;
            continue;
        }
        buffer.erase(0, body.Feed(buffer.data(), buffer.size()));
    }
    body.Finish(request);
    return true;
}

// A count of 2 hits two requests and then stops at 0; a negative count is not reduced and lasts
// until the fault is replaced.
bool FakeSignServer::TakeFault(Fault* fault)
{
    std::lock_guard<std::mutex> guard(mu_);
    if (fault_.kind == FaultKind::None || faultCount_ == 0)
        return false;
    *fault = fault_;
    if (faultCount_ > 0)
        --faultCount_;
    return true;
}

std::string FakeSignServer::ReplyFor(const RecordedRequest& request)
{
    // A script of the request's own key wins; then the responder; then the catch-all script and the
    // default reply. The responder runs outside the lock: it may take its time.
    Responder responder;
    {
        std::lock_guard<std::mutex> guard(mu_);
        auto it = scripts_.find(request.key);
        if (it != scripts_.end())
            return Render(it->second);
        // Copied so that the call below needs no lock and is not disturbed by a SetResponder made
        // meanwhile.
        responder = responder_;
    }
    ScriptedReply computed;
    if (responder && responder(request, &computed))
        return Render(computed);
    std::lock_guard<std::mutex> guard(mu_);
    auto it = scripts_.find(std::string());
    return it == scripts_.end() ? DefaultReply(request) : Render(it->second);
}

// Reading and discarding is what reveals that the peer has closed; each Read waits up to 20 ms,
// which keeps the loop from spinning.
void FakeSignServer::Hold(Connection& conn)
{
    std::string discard;
    while (!stopping_ && !conn.resetRequested && conn.Read(discard) >= 0)
        discard.clear();
}

// Returns whether the connection may carry another request; on false, Serve closes it.
bool FakeSignServer::HandleRequest(Connection& conn, const RecordedRequest& request)
{
    // The reply and fault are chosen before the request is visible to waiters, so a test that
    // changes the script once it sees a request affects only the requests after it.
    const std::string reply = request.IsProbe() ? std::string() : ReplyFor(request);
    Fault fault;
    // The probe test comes first, so a probe does not use up a counted fault meant for a real
    // request.
    if (request.IsProbe() || !TakeFault(&fault))
        fault.kind = FaultKind::None;
    {
        std::lock_guard<std::mutex> guard(mu_);
        if (request.IsProbe())
            ++probes_;
        else
            requests_.push_back(request);
        changed_.notify_all();
    }
    // A probe ends its connection either way. When muted it is still counted, but the client sees
    // a close without a reply.
    if (request.IsProbe()) {
        conn.servedProbe = true;
        if (!probeMuted_)
            conn.Write("HTTP/1.1 200 OK\r\nerrorcode: 0\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK");
        return false;
    }
    switch (fault.kind) {
    case FaultKind::Delay:
        SleepMs(fault.delayMs);
        break;
    case FaultKind::CloseNoReply:
        return false;
    case FaultKind::Reset:
        // Serve hands this flag to Close, which then resets the connection.
        conn.resetRequested = true;
        return false;
    case FaultKind::Split:
        // A reply of 10 bytes with splitBytes 4 goes out as 4, 4 and 2. Sizes below 1 count as 1,
        // since a step of 0 would never end.
        for (size_t at = 0; at < reply.size(); at += static_cast<size_t>(std::max(1, fault.splitBytes))) {
            if (!conn.Write(reply.substr(at, static_cast<size_t>(std::max(1, fault.splitBytes)))))
                return false;
            SleepMs(fault.splitPauseMs);
        }
        return true;
    case FaultKind::Raw:
        return conn.Write(fault.raw);
    case FaultKind::RawThenClose:
        conn.Write(fault.raw);
        return false;
    case FaultKind::Stall:
        Hold(conn);
        return false;
    case FaultKind::Stream: {
        if (!conn.Write(fault.raw))
            return false;
        const std::string filler(16384, 'x');
        while (!stopping_ && !conn.resetRequested && conn.Write(filler))
            SleepMs(1);
        return false;
    }
    case FaultKind::None:
        break;
    }
    if (!conn.Write(reply))
        return false;
    const std::string connectionHeader = request.Header("Connection");
    // Goes by the request's header alone, in upper or lower case. Without one the connection stays
    // open, whatever the reply's own Connection header says.
    return strcasecmp(connectionHeader.c_str(), "close") != 0;
}

// A raw text replaces everything else. Otherwise the headers are sent as given, so a script with
// its own Content-Length must turn contentLength off to avoid sending two.
std::string FakeSignServer::Render(const ScriptedReply& reply)
{
    if (!reply.raw.empty())
        return reply.raw;
    std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const auto& header : reply.headers)
        text += header.first + ": " + header.second + "\r\n";
    if (reply.contentLength)
        text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    return text + "\r\n" + reply.body;
}

std::string FakeSignServer::DefaultReply(const RecordedRequest& request)
{
    ScriptedReply reply;
    // Requests with this header get their own body back as a success; the others get an XML
    // success that repeats their key.
    if (!request.Header("businesstype").empty()) {
        reply.headers = {{"Content-Type", "application/octet-stream"},
                         {"errorcode", "0"},
                         {"errormsg", ""},
                         {"Connection", "Keep-Alive"}};
        reply.body = request.body;
        return Render(reply);
    }
    reply.headers = {{"Content-Type", "text/xml; charset=UTF-8"}, {"Connection", "Keep-Alive"}};
    reply.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DSignContext Version=\"1.0\"><Response svcid=\"" +
                 request.key + "\" status=\"0\"><Result>0</Result></Response></DSignContext>";
    return Render(reply);
}

void FakeSignServer::Script(const std::string& key, const ScriptedReply& reply)
{
    std::lock_guard<std::mutex> guard(mu_);
    scripts_[key] = reply;
}

void FakeSignServer::SetResponder(Responder responder)
{
    std::lock_guard<std::mutex> guard(mu_);
    responder_ = std::move(responder);
}

void FakeSignServer::SetFault(const Fault& fault, int count)
{
    std::lock_guard<std::mutex> guard(mu_);
    fault_ = fault;
    faultCount_ = count;
}

void FakeSignServer::ClearFault()
{
    SetFault(Fault(), 0);
}

void FakeSignServer::SetProbeMuted(bool muted)
{
    probeMuted_ = muted;
}

bool FakeSignServer::SetRefusing(bool refusing)
{
    wantRefusing_ = refusing;
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return refusing_ == refusing; });
}

// Marks the open connections and waits up to 5 seconds for their workers to close them. The wait
// releases mu_, which the workers need to remove themselves from open_.
void FakeSignServer::ResetConnections()
{
    std::unique_lock<std::mutex> lock(mu_);
    for (auto& connection : open_)
        connection->resetRequested = true;
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return open_.empty(); });
}

std::vector<RecordedRequest> FakeSignServer::Requests() const
{
    std::lock_guard<std::mutex> guard(mu_);
    return requests_;
}

size_t FakeSignServer::RequestCount() const
{
    std::lock_guard<std::mutex> guard(mu_);
    return requests_.size();
}

size_t FakeSignServer::ProbeCount() const
{
    std::lock_guard<std::mutex> guard(mu_);
    return probes_;
}

size_t FakeSignServer::ProbesEnded() const
{
    std::lock_guard<std::mutex> guard(mu_);
    return probesEnded_;
}

void FakeSignServer::ClearRequests()
{
    std::lock_guard<std::mutex> guard(mu_);
    requests_.clear();
    // probesEnded_ is not reset here, so ProbesEnded keeps counting across calls while ProbeCount
    // starts again.
    probes_ = 0;
}

int FakeSignServer::OpenConnections() const
{
    std::lock_guard<std::mutex> guard(mu_);
    return static_cast<int>(open_.size());
}

// unjoined_ counts a thread until it is joined, open_ a connection until it is closed. With 3
// unjoined and 2 open, one worker has closed its connection but is not yet joined; equal numbers
// mean none is left over.
bool FakeSignServer::Settled() const
{
    std::lock_guard<std::mutex> guard(mu_);
    return unjoined_.load() == static_cast<int>(open_.size());
}

bool FakeSignServer::WaitForRequests(size_t count, int timeoutMs) const
{
    // timeoutMs can only lengthen the wait, as testwait::kDeadline is the minimum. The wait still
    // ends as soon as enough requests are there.
    const auto limit = std::max<std::chrono::milliseconds>(std::chrono::milliseconds(timeoutMs), testwait::kDeadline);
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

}  // namespace fakeserver
