// The device manager over PC/SC: one transport per reader whose name contains the reader name
// word of the device filter string.
#pragma once

#include <cstdint>

#include "skf/device/device_discover.h"

namespace skf {

class device_winscard;

class device_sc_manager : public device_discover {
public:
    static device_sc_manager& instance();

    device_sc_manager();
    // Frees the list nodes and deletes the devices still listed (closing their connections).
    virtual ~device_sc_manager();
    device_sc_manager(const device_sc_manager&) = delete;
    device_sc_manager& operator=(const device_sc_manager&) = delete;

    int32_t list_devices(const char* filter, reader_name_list names) override;
    int32_t refresh(const char* filter) override;
    int32_t enumerate(int32_t* gone, int32_t* added, const char* filter) override;
    device_base* device_at(int32_t position) override;
    int32_t count() override;
    device_base* first(device_node** iterator) override;
    device_base* next(device_node** iterator) override;
    device_base* device_of(device_node* node) override;
    int32_t drop_removed() override;
    device_base* create_device(const char* reader_name, uintptr_t card_handle) override;
    int32_t remove_device(device_node* node) override;
    // A reader that stays when its token leaves (a slot of a card reader) keeps its device in the
    // listing: a device that held a token and whose reader is now empty is marked gone, even when a
    // listing in between found its connection lost. Their number.
    int32_t mark_emptied() override;
    // An unconnected device whose reader now holds a token is marked new: its device stayed listed
    // (or was made again by a listing) while the reader was empty. Their number.
    int32_t mark_filled() override;
    std::vector<std::string> token_readers() override;
    // The parent's nodes stay as they are: a thread of the parent may have been changing the list.
    void forget_parent_devices() override;

    // Splits at "," as strtok does; 1 without a first token, 2 without a second, else 0.
    static int32_t split_filter(const char* filter, char word[256], char second[256], char rest[1024]);
    // Reader names that contain the word (case-sensitive), at most kReaderNames.
    static int32_t list_readers(const char* word, reader_name_list names);
    device_base* find_by_path(const char* name);
    // Marks with the state the present devices picked whose reader holds a token or not, as asked;
    // their number.
    int32_t mark_present_where(bool (*pick)(const device_winscard&), bool holds_token, int32_t state);
    device_base* find_or_create(const char* name);
    int32_t mark_listed(reader_name_list names);
    int32_t add_new(reader_name_list names, int32_t listed);

    device_node* head() const { return head_; }
    int32_t listed_count() const { return listed_count_; }

private:
    void append(device_base* device);

    device_node* head_ = nullptr;
    int32_t listed_count_ = 0;
    char filter_copy_[256];
};

}  // namespace skf
