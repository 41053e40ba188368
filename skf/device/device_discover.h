// The device manager's interface: the list of known token devices and their discovery.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "skf/device/device_node.h"

namespace skf {

class device_base;

constexpr int kReaderNames = 32;
constexpr int kReaderNameSize = 256;
typedef char reader_name_list[kReaderNames][kReaderNameSize];

class device_discover {
public:
    virtual int32_t list_devices(const char* filter, reader_name_list names) { (void)filter; (void)names; return -1; }
    virtual int32_t refresh(const char* filter) { (void)filter; return -1; }
    // Marks and creates devices; answers the number of names listed.
    virtual int32_t enumerate(int32_t* gone, int32_t* added, const char* filter) {
        (void)gone; (void)added; (void)filter;
        return 0;
    }
    virtual device_base* device_at(int32_t position) { (void)position; return nullptr; }
    virtual int32_t count() { return -1; }
    virtual device_base* first(device_node** iterator) { (void)iterator; return nullptr; }
    virtual device_base* next(device_node** iterator) { (void)iterator; return nullptr; }
    virtual device_base* device_of(device_node* node) { (void)node; return nullptr; }
    virtual int32_t drop_removed() { return 0; }
    virtual device_base* create_device(const char* reader_name, uintptr_t card_handle) {
        (void)reader_name; (void)card_handle;
        return nullptr;
    }
    virtual int32_t remove_device(device_node* node) { (void)node; return 0; }
    // Marks gone the devices whose token left while the reader stayed; their number.
    virtual int32_t mark_emptied() { return 0; }
    // Marks new the unconnected devices whose reader now holds a token; their number.
    virtual int32_t mark_filled() { return 0; }
    // Readers whose token the list holds: devices not gone that hold a token.
    virtual std::vector<std::string> token_readers() { return {}; }
    // In a fork child: the parent's devices and their connections are dropped unused and unreleased.
    virtual void forget_parent_devices() {}

protected:
    ~device_discover() = default;
};

}  // namespace skf
