// The library's fork handlers: the forking thread takes every process-wide lock of the library, outer
// locks first, so that no copy is taken half-way; the parent lets them go, and a child makes them anew
// and forgets the pools, connections and threads of its parent without closing them.
#pragma once

class ForkHandlers {
public:
    // Registers the handlers once per process.
    static void Watch();

private:
    static void Prepare();
    static void InParent();
    static void InChild();
};
