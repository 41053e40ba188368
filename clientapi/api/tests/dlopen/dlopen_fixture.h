// The client library loaded with dlopen, as a host program loads it: this program does not link it.
// The hand-kept name list (data/exports.txt), callers typed from the public header, and a fake signing
// server with its crypto responder.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "clientapi/api/QivoClientAPI.h"
#include "clientapi/client/CQivoClientProc.h"
#include "clientapi/tests/client/client_fixture.h"
#include "testing/servers/CryptoResponder.h"
#include "testing/servers/FakeSignServer.h"

namespace dlopen_test {

// One line of the hand-kept list: the name and what it takes first ("1", "0", "-", "sof", "init",
// "finalize", "none").
struct ListedExport {
    std::string name;
    std::string kind;
    bool TakesHandle() const { return kind == "1" || kind == "0" || kind == "-" || kind == "sof"; }
    bool TakesSofHandle() const { return kind == "sof"; }
};

inline const std::vector<ListedExport>& Listed()
{
    static const std::vector<ListedExport> list = [] {
        std::vector<ListedExport> out;
        std::ifstream in(std::string(QIVO_API_TEST_DATA) + "/exports.txt");
        std::string name, kind;
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            const size_t blank = line.find(' ');
            out.push_back({line.substr(0, blank), line.substr(blank + 1)});
        }
        return out;
    }();
    return list;
}

// Argument values for a call: every pointer points into this object (sentinels), or every pointer is
// null and every number 0.
class Arguments {
public:
    enum Mode { Sentinels, NullsAndZeros };
    explicit Arguments(Mode mode) : mode_(mode)
    {
        std::memset(buffers_, kFill, sizeof(buffers_));
        for (int& i : ints_)
            i = kIntFill;
        for (char*& p : pointers_)
            p = &kPointee;
    }

    template <typename T>
    T Make();

    // No sentinel changed.
    bool Untouched() const
    {
        for (const auto& b : buffers_)
            for (char c : b)
                if (c != kFill)
                    return false;
        for (int i : ints_)
            if (i != kIntFill)
                return false;
        for (char* p : pointers_)
            if (p != &kPointee)
                return false;
        return true;
    }

private:
    static const char kFill = 0x5A;
    static const int kIntFill = 0x5A5A5A;
    static char kPointee;
    Mode mode_;
    char buffers_[16][64];
    int ints_[16];
    char* pointers_[8];
    int nextBuffer_ = 0, nextInt_ = 0, nextPointer_ = 0;
};

inline char Arguments::kPointee = 0;

template <>
inline int Arguments::Make<int>()
{
    return mode_ == Sentinels ? 16 : 0;
}
template <>
inline const char* Arguments::Make<const char*>()
{
    return mode_ == Sentinels ? "sentinel text" : nullptr;
}
template <>
inline char* Arguments::Make<char*>()
{
    return mode_ == Sentinels ? buffers_[nextBuffer_++ % 16] : nullptr;
}
template <>
inline int* Arguments::Make<int*>()
{
    return mode_ == Sentinels ? &ints_[nextInt_++ % 16] : nullptr;
}
template <>
inline char** Arguments::Make<char**>()
{
    return mode_ == Sentinels ? &pointers_[nextPointer_++ % 8] : nullptr;
}

template <typename F>
struct Invoker;
template <typename... A>
struct Invoker<int (*)(ClientHandle, A...)> {
    static int Invoke(void* symbol, ClientHandle handle, Arguments& args)
    {
        auto function = reinterpret_cast<int (*)(ClientHandle, A...)>(symbol);
        return function(handle, args.Make<A>()...);
    }
};

// Calls a handle-first export by its symbol with the given handle and arguments.
using TypedCall = int (*)(void* symbol, ClientHandle handle, Arguments& args);

// The prototype of every handle-first export, as the public header declares it.
inline const std::map<std::string, TypedCall>& TypedCalls()
{
    static const std::map<std::string, TypedCall> calls = {
#define QIVO_EXPORT(G, Name, Params, Call) {#Name, &Invoker<decltype(&::Name)>::Invoke},
#define QIVO_SOF_EXPORT(Name, Params, Call) {#Name, &Invoker<decltype(&::Name)>::Invoke},
#define QIVO_INIT_EXPORT(Name, Class, First)
#define QIVO_FINALIZE_EXPORT(Name, Class)
#define QIVO_FREE_EXPORT(Type, Name, Params, Call)
#define QIVO_PORT_EXPORT(Type, Name, Params)
#include "clientapi/api/ExportTable.def"
#include "clientapi/api/ExportTableEnd.h"
    };
    return calls;
}

// The library, loaded once for the program and never unloaded (its pools live to the process end).
inline void* Library()
{
    static void* library = dlopen(QIVO_API_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return library;
}

inline void* Symbol(const std::string& name)
{
    return Library() ? dlsym(Library(), name.c_str()) : nullptr;
}

// A typed export of the library: Export<decltype(&::Name)>("Name").
template <typename F>
F Export(const char* name)
{
    return reinterpret_cast<F>(Symbol(name));
}
#define QIVO_DL(Name) dlopen_test::Export<decltype(&::Name)>(#Name)

// The G flag of the object behind a live handle (the class's type information is the library's own,
// so the sanitizer's type check of the access is off).
__attribute__((no_sanitize("vptr"))) inline int GFlagOf(ClientHandle handle)
{
    return static_cast<CQivoClientProc*>(handle)->m_iGFlag;
}
__attribute__((no_sanitize("vptr"))) inline void SetGFlag(ClientHandle handle, int value)
{
    static_cast<CQivoClientProc*>(handle)->m_iGFlag = value;
}

inline double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One configuration root for the program; ServerInfo.ini in its system folder names the fake server.
inline client_test::TempRoot& Root()
{
    static client_test::TempRoot root;
    return root;
}

inline void WriteSystemConfig(const std::string& text)
{
    client_test::WriteBytes(Root().SystemDir() + "/ServerInfo.ini", text);
}

// ServerInfo.ini text naming the server; more lines may follow it.
inline std::string ServerConfig(const fakeserver::FakeSignServer& server, bool pooled, int timeOutSeconds = 3)
{
    return "[ServerInfo]\r\nhost=" + server.Address() + "\r\nport=" + server.PortText() + "\r\ntimeout=" +
           std::to_string(timeOutSeconds) + "\r\nretrytimes=0\r\nIsUsedNewTCP=" + (pooled ? "1" : "0") + "\r\n";
}

// One crypto responder for the program: its keys take a while to make.
inline fakeserver::CryptoResponder& Responder()
{
    static fakeserver::CryptoResponder responder;
    static const bool started = responder.Start(Root().Folder("pki"));
    EXPECT_TRUE(started);
    return responder;
}

// A fake signing server with its default replies, named by the system ServerInfo.ini.
class LoadedLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(Library(), nullptr) << dlerror();
        ASSERT_TRUE(server_.Start());
        WriteSystemConfig(ServerConfig(server_, false));
    }

    fakeserver::FakeSignServer server_;
};

// The fake signing server answers with the crypto responder.
class CryptoServer : public LoadedLibrary {
protected:
    void SetUp() override
    {
        fakeserver::CryptoResponder& crypto = Responder();
        server_.SetResponder([&crypto](const fakeserver::RecordedRequest& r, fakeserver::ScriptedReply* reply) {
            return crypto.Answer(r, reply);
        });
        LoadedLibrary::SetUp();
    }
};

}  // namespace dlopen_test
