// Small helpers the export families share: handle lookups, the length rule and command results.
#pragma once

#include <cstdint>
#include <cstring>

#include "skf/frame/sar_error.h"
#include "skf/frame/skf_types.h"
#include "skf/objects/alg_ids.h"
#include "skf/objects/gm_sc_dev_list.h"

namespace skf {

inline gm_sc_dev* lookup_device(const void* handle) {
    return gm_sc_dev_list::instance().find_device(handle_value(handle));
}

// A device that is listed and connected, else null.
inline gm_sc_dev* lookup_connected_device(const void* handle) {
    gm_sc_dev* dev = lookup_device(handle);
    return dev && dev->is_connected() ? dev : nullptr;
}

inline gm_sc_app* lookup_application(const void* handle, gm_sc_dev** dev) {
    return gm_sc_dev_list::instance().find_application(handle_value(handle), dev);
}

inline gm_sc_cont* lookup_container(const void* handle, gm_sc_dev** dev, gm_sc_app** app) {
    return gm_sc_dev_list::instance().find_container(handle_value(handle), dev, app);
}

// An open container with the application and device it belongs to.
struct cont_ref {
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = nullptr;
    gm_sc_cont* cont = nullptr;
};

inline bool find_cont(const void* handle, cont_ref* ref) {
    ref->cont = lookup_container(handle, &ref->dev, &ref->app);
    return ref->cont != nullptr;
}

inline gm_sc_key* lookup_session_key(const void* handle, gm_sc_dev** dev, gm_sc_app** app, gm_sc_cont** cont) {
    return gm_sc_dev_list::instance().find_session_key(handle_value(handle), dev, app, cont);
}

// A session key with the container, application and device it belongs to.
struct key_ref : cont_ref {
    gm_sc_key* key = nullptr;
};

inline bool find_key(const void* handle, key_ref* ref) {
    ref->key = lookup_session_key(handle, &ref->dev, &ref->app, &ref->cont);
    return ref->key != nullptr;
}

// Result of a command function: 0, or the mapped last status word (never 0 after a failure).
inline uint32_t command_result(int32_t rc) { return rc == 0 ? SAR_OK : command_error(rc); }

// Hands the caller the length it needs together with the result (a length query or a short buffer).
inline uint32_t tell_length(ULONG* buffer_length, uint32_t length, uint32_t result) {
    *buffer_length = length;
    return result;
}

// Length rule: null buffer asks for the length; a short buffer gets the needed length and
// SAR_BUFFER_TOO_SMALL with nothing copied; otherwise the data are copied.
inline uint32_t answer_with_length_rule(const void* data, uint32_t length, void* buffer, ULONG* buffer_length) {
    if (buffer_length == nullptr) return SAR_INVALIDPARAMERR;
    if (buffer == nullptr) return tell_length(buffer_length, length, SAR_OK);
    if (*buffer_length < length) return tell_length(buffer_length, length, SAR_BUFFER_TOO_SMALL);
    if (length) std::memcpy(buffer, data, length);
    *buffer_length = length;
    return SAR_OK;
}

}  // namespace skf
