// The process-wide set of live client-library handles with their kind. An export answers only for a
// handle that an Init export registered and no Finalize export has taken back.
#pragma once

class CQivoClientProc;

enum class HandleKind { Client, Sof };

class HandleRegistry {
public:
    static void Add(CQivoClientProc* object, HandleKind kind);
    // The live object behind handle; null when handle is not live, or when sofOnly is set and the
    // handle is not a SOF handle.
    static CQivoClientProc* Find(const void* handle, bool sofOnly);
    // Find, and the handle is no longer live.
    static CQivoClientProc* Take(const void* handle, bool sofOnly);

    // Fork handling: the registry's lock and the locks of every live object are held while the process
    // forks; the parent lets them go and a child makes them anew. Live handles stay live in the child.
    static void BeforeFork();
    static void AfterFork(bool child);

private:
    static CQivoClientProc* Lookup(const void* handle, bool sofOnly, bool take);
};
