// The process-wide set of live client-library handles with their kind. An export answers only for a
// handle that an Init export registered and no Finalize export has taken back.
#pragma once

#include <mutex>
#include <unordered_map>

class CQivoClientProc;

enum class HandleKind { Client, Sof };

class HandleRegistry {
public:
    static HandleRegistry& Instance();
    // At unload: frees the registry (the objects behind handles still live stay the host's). A call
    // after it finds a new, empty registry: no handle is live.
    static void Release();
    // Whether some handle is live, without making a registry.
    static bool AnyLive();

    void Add(CQivoClientProc* object, HandleKind kind);
    // The live object behind handle; null when handle is not live, or when sofOnly is set and the
    // handle is not a SOF handle.
    CQivoClientProc* Find(const void* handle, bool sofOnly) const;
    // Find, and the handle is no longer live.
    CQivoClientProc* Take(const void* handle, bool sofOnly);

private:
    HandleRegistry() = default;
    CQivoClientProc* Lookup(const void* handle, bool sofOnly, bool take);

    mutable std::mutex mutex_;
    std::unordered_map<const void*, HandleKind> live_;
};
