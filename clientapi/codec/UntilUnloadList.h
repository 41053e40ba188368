// The library's process-wide constants that live until it unloads (UntilUnload). Each one joins the
// list when it is made; the unload destroys them all. Nothing here has a destructor of its own, so
// the process's exit handlers leave the list and its entries alone while the host's threads still
// use them.
#pragma once

class UntilUnloadList {
public:
    struct Entry {
        void (*destroy)(Entry* self);
        Entry* next;
    };

    static void Add(Entry* entry);
    // At unload: destroys every entry made since the load.
    static void DestroyAll();
};
