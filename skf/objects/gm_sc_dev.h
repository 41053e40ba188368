// Device object (kind 4): one connected token, owning its applications and digests.
#pragma once

#include <cstdint>

#include "skf/objects/gm_handle.h"
#include "skf/objects/gm_sc_app.h"
#include "skf/objects/gm_sc_digest.h"
#include "skf/objects/vl_node_list.h"

namespace skf {

class device_base;

class gm_sc_dev : public gm_handle {
public:
    explicit gm_sc_dev(const char* name);
    gm_sc_dev(const char* name, device_base* transport);
    // Destroys digests and applications; the transport belongs to the reader manager.
    ~gm_sc_dev() override;

    bool is_connected() const { return connected == 1; }

    // Connection steps of SKF_ConnectDev and VLF_AddConnectedDev; they reach the token through the
    // device proxy and the command layer, so their bodies live with the device layer.
    uint32_t connect();
    uint32_t attach(const char* reader_name, uintptr_t card_handle);

    // Connection step shared by both: max_data_size from the big-endian buffer size at bytes 224
    // and 225 of the 288-byte device record, minus 32, and the process-wide command_chunk_size.
    void apply_dev_info(const uint8_t record[288]);
    // The token's serial number: the 32 bytes at 164 of the device record.
    void apply_serial(const uint8_t record[288]);
    // Attach step: max_data_size and command_chunk_size 1024.
    void apply_short_dev_info();

    // New application from the 10-byte open reply (bytes 8 and 9: application ID, big-endian).
    gm_sc_app* add_application(const uint8_t open_reply[10], const char* name);
    void remove_application(gm_sc_app* application);
    void remove_applications_named(const char* name);
    gm_sc_app* find_application_named(const char* name);
    // The first application, its first container and that container's first key (each or null).
    void first_key(gm_sc_app** app, gm_sc_cont** cont, gm_sc_key** key);

    gm_sc_digest* add_digest(uint32_t alg_id);
    uint32_t close_digest(uint32_t value) { return digests.remove_by_value(value); }

    // 1 when max_transfer is greater than max_data_size, else 0.
    int fast_path_available() const { return max_transfer > max_data_size ? 1 : 0; }

    char name[260];
    device_base* transport = nullptr;
    int32_t authenticated = 0;
    int32_t connected = 0;
    uint32_t max_data_size = 1024;
    uint32_t max_transfer = 0;
    char serial[33] = {};
    vl_node_list applications;
    vl_node_list digests;
};

}  // namespace skf
