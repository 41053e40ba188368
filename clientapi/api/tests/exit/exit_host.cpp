// A host whose threads are still in the client library's exports when it exits: on a live handle,
// a handle export that stays local, or a sign request to the signing server that ServerInfo.ini
// names (the test program starts it and sets the configuration root).
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "clientapi/api/QivoClientAPI.h"
#include "testing/exithost/ExitHost.h"

namespace {

// The library and the live handles; never released: the threads use them until the process has gone.
void* g_library = nullptr;
ClientHandle g_handle = nullptr;

template <typename F>
F Export(const char* name)
{
    void* symbol = dlsym(g_library, name);
    if (!symbol) {
        std::fprintf(stderr, "no export %s\n", name);
        std::_Exit(70);
    }
    return reinterpret_cast<F>(symbol);
}

void LoadWithHandle()
{
    g_library = dlopen(QIVO_API_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!g_library) {
        std::fprintf(stderr, "cannot load the library: %s\n", dlerror());
        std::_Exit(71);
    }
    if (Export<decltype(&::InitServerConnectEx)>("InitServerConnectEx")(&g_handle, nullptr, 0) != 0) {
        std::fprintf(stderr, "InitServerConnectEx failed\n");
        std::_Exit(72);
    }
}

void BlockSize()
{
    static const auto call = Export<decltype(&::GetBlockSize)>("GetBlockSize");
    int megabytes = 0;
    call(g_handle, &megabytes);
}

// A handle's requests come from one thread at a time: each thread signs on a handle of its own.
void RandomFromServer()
{
    static const auto init = Export<decltype(&::InitServerConnectEx)>("InitServerConnectEx");
    static const auto call = Export<decltype(&::GenerateRandomGEx)>("GenerateRandomGEx");
    thread_local ClientHandle own = nullptr;
    if (!own && init(&own, nullptr, 0) != 0) {
        own = nullptr;
        return;
    }
    char out[64];
    int outLen = sizeof(out);
    call(own, "16", 2, out, &outLen);
}

}  // namespace

int main(int argc, char** argv)
{
    return testexit::HostMain(argc, argv,
                              {{"HandleExport", LoadWithHandle, BlockSize},
                               {"SignRequest", LoadWithHandle, RandomFromServer}},
                              8);
}
