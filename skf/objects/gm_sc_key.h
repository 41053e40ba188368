// Session-key object (kind 1): a symmetric key on the token with its cipher state and data buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "skf/objects/gm_handle.h"

namespace skf {

// Growable byte queue of data waiting for the token.
struct key_data_buffer {
    uint8_t* area = nullptr;
    size_t start = 0;     // read offset: held data is [start, end)
    size_t end = 0;       // fill
    size_t capacity = 0;
    uint32_t unit = 0;    // block unit
    uint32_t max_chunk = 0;
};

class gm_sc_key : public gm_handle {
public:
    gm_sc_key(uint32_t key_id, uint32_t alg_id, uint32_t cont_id);
    ~gm_sc_key() override;

    uint32_t block_size() const;

    // Drops the old area; a new zeroed area of that capacity, unit = block size.
    uint8_t* allocate_buffer(size_t capacity);
    // Appends bytes; when full, first moves the held data to the area's front, then grows to
    // (needed + maximum chunk) if still short.
    void append(const uint8_t* data, size_t n);
    // Removes n bytes from the front, only when at least n are held; true when done.
    bool consume(size_t n);
    size_t held() const { return buffer.end - buffer.start; }
    const uint8_t* held_data() const { return buffer.area + buffer.start; }
    void set_max_chunk(uint32_t max_chunk) { buffer.max_chunk = max_chunk; }

    // Next chunk: 0 below one unit, else the held size in whole units, at most the maximum chunk.
    size_t next_chunk() const;
    // As next_chunk, but with padding type 1 one block is held back for the final step.
    size_t next_decryption_chunk() const;

    // Sizes in 64 bits: the caller refuses what a ULONG cannot answer.
    uint64_t encryption_output_length(uint64_t n) const;
    uint64_t update_output_length(uint64_t n) const;
    // 1 when an ECB or CBC key without padding gets a length that is not whole blocks, else 0.
    int ecb_cbc_length_test(uint32_t n) const;
    // 1 when a CBC/CFB/OFB key's IV length differs from the block size, else 0.
    int iv_test(uint32_t iv_length) const;

    void set_iv(const uint8_t* bytes, uint32_t length);
    const uint8_t* get_iv() const { return iv; }
    uint32_t get_iv_length() const { return iv_length; }

    uint32_t key_id;
    uint32_t alg_id;   // token numbering
    uint32_t cont_id;
    uint32_t padding_type = 0;
    uint8_t iv[32] = {};
    uint32_t iv_length = 0;
    int32_t first_chunk = 1;
    key_data_buffer buffer;
};

}  // namespace skf
