/*
 * Resolves 32-bit handle values to objects by walking the tree from devices down to keys and MACs.
 * Each lookup searches the lists of one object type, so a MAC's value given to find_session_key
 * finds nothing. Owners are reported through optional output pointers, which are written on a hit
 * and left as they were on a miss.
 */
#include "skf/objects/gm_sc_dev_list.h"

#include <pthread.h>

namespace skf {
namespace {

// The callback returns true to stop the walk.
template <typename T, typename F>
void each(const vl_node_list& list, F&& f) {
    for (vl_node* n = list.head(); n; n = n->next)
        if (f(static_cast<T*>(n->payload))) return;
}

template <typename T>
T* find_in(const vl_node_list& list, uint32_t value) {
    // The cast relies on the list holding T objects; the kind field is not read here.
    return static_cast<T*>(list.find_value(value));
}

template <typename T>
void set_out(T** out, T* value) {
    if (out) *out = value;
}

}  // namespace

gm_sc_dev_list& gm_sc_dev_list::instance() {
    // The static initializer runs once, so the fork handler is registered once. The list is on the
    // heap behind a static pointer, so its destructor does not run at process exit.
    static gm_sc_dev_list* list = [] {
        pthread_atfork(nullptr, nullptr, &gm_sc_dev_list::forget_parent_devices);
        return new gm_sc_dev_list;
    }();
    return *list;
}

// Runs in the child, on its own copy of memory, so the parent's list is untouched.
void gm_sc_dev_list::forget_parent_devices() { instance().forget(); }

gm_sc_dev_list::~gm_sc_dev_list() { destroy_all(); }

gm_sc_dev* gm_sc_dev_list::find_device(uint32_t value) { return find_in<gm_sc_dev>(*this, value); }

gm_sc_app* gm_sc_dev_list::find_application(uint32_t value, gm_sc_dev** dev) {
    gm_sc_app* found = nullptr;
    each<gm_sc_dev>(*this, [&](gm_sc_dev* d) {
        found = find_in<gm_sc_app>(d->applications, value);
        if (found) set_out(dev, d);
        return found != nullptr;
    });
    return found;
}

gm_sc_cont* gm_sc_dev_list::find_container(uint32_t value, gm_sc_dev** dev, gm_sc_app** app) {
    gm_sc_cont* found = nullptr;
    each<gm_sc_dev>(*this, [&](gm_sc_dev* d) {
        each<gm_sc_app>(d->applications, [&](gm_sc_app* a) {
            found = find_in<gm_sc_cont>(a->containers, value);
            if (found) {
                set_out(dev, d);
                set_out(app, a);
            }
            return found != nullptr;
        });
        // A true from the inner callback ends the inner walk alone. Repeating the test here stops
        // the device walk too; otherwise a search in the next device could overwrite found with
        // null.
        return found != nullptr;
    });
    return found;
}

gm_sc_key* gm_sc_dev_list::find_session_key(uint32_t value, gm_sc_dev** dev, gm_sc_app** app, gm_sc_cont** cont) {
    gm_sc_key* found = nullptr;
    each<gm_sc_dev>(*this, [&](gm_sc_dev* d) {
        each<gm_sc_app>(d->applications, [&](gm_sc_app* a) {
            each<gm_sc_cont>(a->containers, [&](gm_sc_cont* c) {
                found = find_in<gm_sc_key>(c->keys, value);
                if (found) {
                    set_out(dev, d);
                    set_out(app, a);
                    set_out(cont, c);
                }
                return found != nullptr;
            });
            return found != nullptr;
        });
        return found != nullptr;
    });
    return found;
}

gm_sc_mac* gm_sc_dev_list::find_mac(uint32_t value, gm_sc_dev** dev, gm_sc_app** app, gm_sc_cont** cont) {
    gm_sc_mac* found = nullptr;
    each<gm_sc_dev>(*this, [&](gm_sc_dev* d) {
        each<gm_sc_app>(d->applications, [&](gm_sc_app* a) {
            each<gm_sc_cont>(a->containers, [&](gm_sc_cont* c) {
                found = find_in<gm_sc_mac>(c->macs, value);
                if (found) {
                    set_out(dev, d);
                    set_out(app, a);
                    set_out(cont, c);
                }
                return found != nullptr;
            });
            return found != nullptr;
        });
        return found != nullptr;
    });
    return found;
}

gm_sc_digest* gm_sc_dev_list::find_digest(uint32_t value, gm_sc_dev** dev) {
    gm_sc_digest* found = nullptr;
    each<gm_sc_dev>(*this, [&](gm_sc_dev* d) {
        found = find_in<gm_sc_digest>(d->digests, value);
        if (found) set_out(dev, d);
        return found != nullptr;
    });
    return found;
}

int gm_sc_dev_list::remove_device(gm_sc_dev* device) {
    if (remove(device) == 0) delete device;
    return 0;
}

// The qualified name reaches the base version; a bare call would recurse into this one.
void gm_sc_dev_list::destroy_all() { vl_node_list::destroy_all(); }

}  // namespace skf
