// The process-wide device manager of the HID build: lists HID and CD-ROM interfaces (in protected-mode
// processes the I/O broker's tokens) through its discoverers, keeps one transport per listed path and marks the ones that went.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "skf/device/device_discover.h"
#include "skf_hid/device/windevice_discover.h"
#include "skf_hid/device/winhid_discover.h"
#include "skf_hid/device/winrpc_discover.h"

namespace skf {

class device_manager : public device_discover {
public:
    static device_manager& instance();

    device_manager();
    // Deletes every device.
    virtual ~device_manager();
    device_manager(const device_manager&) = delete;
    device_manager& operator=(const device_manager&) = delete;

    // HID paths first, then CD-ROM paths; at most the table's 32 entries, further devices are left out.
    int32_t list_devices(const char* filter, reader_name_list names) override;
    int32_t refresh(const char* filter) override;
    int32_t enumerate(int32_t* gone, int32_t* added, const char* filter) override;
    device_base* device_at(int32_t position) override;
    int32_t count() override;
    device_base* first(device_node** iterator) override;
    device_base* next(device_node** iterator) override;
    device_base* device_of(device_node* node) override;
    int32_t drop_removed() override;
    // Wraps a handle the caller opened: "usbstor" paths get the mass-storage transport (which owns
    // the handle), others the chunked HID transport (which does not).
    device_base* create_device(const char* path, uintptr_t handle) override;
    int32_t remove_device(device_node* node) override;

    // The device listed under the path, or a new transport chosen for it and appended.
    device_base* create_transport(const char* path);
    device_base* find_by_path(const char* path);
    bool protected_mode() const { return protected_mode_ != 0; }

private:
    void append(device_base* device);
    int32_t mark_devices(reader_name_list names, int32_t listed);
    int32_t add_new_devices(reader_name_list names, int32_t listed);

    device_node* head_ = nullptr;
    int32_t device_count_ = 0;
    char filter_copy_[256];
    BOOL protected_mode_ = FALSE;
    windevice_discover cdrom_discover_;
    winhid_discover hid_discover_;
    winrpc_discover rpc_discover_;
};

}  // namespace skf
