/*
 * Holds one token's state and the top of its object tree: applications, which own containers, and
 * digests. The connection steps turn the token's device record into transfer sizes and a serial
 * number. A key copies the process-wide chunk size when it is built, so those steps must come
 * before key creation.
 */
#include "skf/objects/gm_sc_dev.h"

#include <cstring>

#include "skf/frame/byte_order.h"
#include "skf/frame/status_word.h"
#include "skf/objects/name_copy.h"

namespace skf {

gm_sc_dev::gm_sc_dev(const char* name_) : gm_sc_dev(name_, nullptr) {}

// The one-argument constructor delegates here, so finish draws a single value per device.
gm_sc_dev::gm_sc_dev(const char* name_, device_base* transport_) : transport(transport_) {
    copy_name(name, sizeof(name), name_);
    finish(kKindDevice);
}

gm_sc_dev::~gm_sc_dev() {
    digests.destroy_all();
    applications.destroy_all();
}

void gm_sc_dev::apply_dev_info(const uint8_t record[288]) {
    // A reported 0x0800 is 2048 and gives 2016; 32 or less gives 1024.
    uint32_t buffer_size = load_be16(record + 224);
    // A token reporting less than 32 bytes would make the size wrap; keep the default then.
    max_data_size = buffer_size > 32 ? buffer_size - 32 : 1024;
    command_chunk_size = static_cast<int32_t>(max_data_size);
    apply_serial(record);
}

void gm_sc_dev::apply_serial(const uint8_t record[288]) {
    // 32 bytes are copied, up to offset 195, leaving the last of the 33 for the terminator.
    std::memcpy(serial, record + 164, sizeof(serial) - 1);
    serial[sizeof(serial) - 1] = '\0';
}

void gm_sc_dev::apply_short_dev_info() {
    max_data_size = 1024;
    command_chunk_size = 1024;
}

gm_sc_app* gm_sc_dev::add_application(const uint8_t open_reply[10], const char* name_) {
    gm_sc_app* app = new gm_sc_app(load_be16(open_reply + 8), name_);
    applications.append(app);
    return app;
}

void gm_sc_dev::remove_application(gm_sc_app* application) {
    if (applications.remove(application) == 0) delete application;
}

void gm_sc_dev::remove_applications_named(const char* name_) {
    while (gm_sc_app* a = find_application_named(name_)) remove_application(a);
}

gm_sc_app* gm_sc_dev::find_application_named(const char* name_) {
    for (vl_node* n = applications.head(); n; n = n->next) {
        auto* a = static_cast<gm_sc_app*>(n->payload);
        if (same_name(a->name, name_)) return a;
    }
    return nullptr;
}

// Looks at list heads alone: if the first container has no key, key becomes null even when a later
// container holds one. Null output pointers are skipped.
void gm_sc_dev::first_key(gm_sc_app** app, gm_sc_cont** cont, gm_sc_key** key) {
    gm_sc_app* a = applications.head() ? static_cast<gm_sc_app*>(applications.head()->payload) : nullptr;
    gm_sc_cont* c = a && a->containers.head() ? static_cast<gm_sc_cont*>(a->containers.head()->payload) : nullptr;
    gm_sc_key* k = c && c->keys.head() ? static_cast<gm_sc_key*>(c->keys.head()->payload) : nullptr;
    if (app) *app = a;
    if (cont) *cont = c;
    if (key) *key = k;
}

gm_sc_digest* gm_sc_dev::add_digest(uint32_t alg_id) {
    gm_sc_digest* d = new gm_sc_digest(alg_id);
    digests.append(d);
    return d;
}

}  // namespace skf
