/*
 * Buffers cipher data for one session key and works out chunk and output sizes. Data enters
 * through append, next_chunk or next_decryption_chunk tells how much can be processed, and consume
 * drops what is done. Held bytes lie between buffer.start and buffer.end. allocate_buffer sets the
 * block unit that chunking needs; append leaves it alone.
 */
#include "skf/objects/gm_sc_key.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "skf/frame/status_word.h"
#include "skf/objects/alg_ids.h"

namespace skf {

gm_sc_key::gm_sc_key(uint32_t key_id_, uint32_t alg_id_, uint32_t cont_id_)
    : key_id(key_id_), alg_id(alg_id_), cont_id(cont_id_) {
    // Taken once: a later change of command_chunk_size does not reach this key.
    buffer.max_chunk = command_chunk_size > 0 ? static_cast<uint32_t>(command_chunk_size) : 0;
    finish(kKindSessionKey);
}

gm_sc_key::~gm_sc_key() {
    std::free(buffer.area);
    buffer.area = nullptr;
}

uint32_t gm_sc_key::block_size() const { return sym_block_size(alg_id); }

uint8_t* gm_sc_key::allocate_buffer(size_t capacity) {
    std::free(buffer.area);
    buffer.area = static_cast<uint8_t*>(std::calloc(capacity ? capacity : 1, 1));
    if (buffer.area == nullptr) throw std::bad_alloc();
    buffer.start = 0;
    buffer.end = 0;
    buffer.capacity = capacity;
    buffer.unit = block_size();
    return buffer.area;
}

void gm_sc_key::append(const uint8_t* data, size_t n) {
    if (n == 0) return;
    const size_t h = held();
    // Sliding held bytes to the front can avoid growing: with capacity 64, start 32, end 64 and n
    // 16, end becomes 32 and 48 bytes suffice.
    if (buffer.area && buffer.start && buffer.end + n > buffer.capacity) {
        if (h) std::memmove(buffer.area, buffer.area + buffer.start, h);
        buffer.start = 0;
        buffer.end = h;
    }
    size_t needed = buffer.end + n;
    if (needed > buffer.capacity || buffer.area == nullptr) {
        size_t capacity = needed + buffer.max_chunk;
        uint8_t* grown = static_cast<uint8_t*>(std::calloc(capacity, 1));
        if (grown == nullptr) throw std::bad_alloc();
        if (buffer.area && h) std::memcpy(grown, buffer.area + buffer.start, h);
        std::free(buffer.area);
        buffer.area = grown;
        buffer.capacity = capacity;
        buffer.start = 0;
        buffer.end = h;
        needed = h + n;
    }
    // data must not point into the buffer, which may have been moved or freed by now.
    std::memcpy(buffer.area + buffer.end, data, n);
    buffer.end = needed;
}

bool gm_sc_key::consume(size_t n) {
    if (held() < n) return false;
    if (n == 0) return true;
    buffer.start += n;
    if (buffer.start == buffer.end) buffer.start = buffer.end = 0;
    return true;
}

size_t gm_sc_key::next_chunk() const {
    size_t h = held();
    if (buffer.unit == 0 || h < buffer.unit) return 0;
    size_t whole = h - h % buffer.unit;
    return whole < buffer.max_chunk ? whole : buffer.max_chunk;
}

size_t gm_sc_key::next_decryption_chunk() const {
    size_t chunk = next_chunk();
    if (padding_type != 1) return chunk;
    size_t b = block_size();
    // The last block is held back since it may carry padding: with 16-byte blocks, a chunk of 48
    // gives 32 and one of 16 gives 0.
    return chunk < b ? 0 : chunk - b;
}

uint64_t gm_sc_key::encryption_output_length(uint64_t n) const {
    const uint64_t b = block_size();
    uint64_t out = b * ((n + b - 1) / b);
    // Type 1 padding adds a whole block to aligned input: with 16-byte blocks 32 becomes 48, while
    // 20 becomes 32 either way.
    if (padding_type == 1 && n % b == 0) out += b;
    return out;
}

uint64_t gm_sc_key::update_output_length(uint64_t n) const {
    const uint64_t b = block_size();
    return b * (n / b);
}

int gm_sc_key::ecb_cbc_length_test(uint32_t n) const {
    // 0x402 gives mode 2; 0x404 gives 4 and passes with any length.
    uint32_t mode = alg_id & 0x0F;
    return (padding_type != 1 && (mode == 1 || mode == 2) && n % block_size() != 0) ? 1 : 0;
}

int gm_sc_key::iv_test(uint32_t length) const { return (sym_needs_iv(alg_id) && length != block_size()) ? 1 : 0; }

void gm_sc_key::set_iv(const uint8_t* bytes, uint32_t length) {
    if (length > sizeof(iv)) length = sizeof(iv);
    if (bytes && length) std::memcpy(iv, bytes, length);
    // With null bytes the length is still recorded and iv stays as it was.
    iv_length = length;
}

}  // namespace skf
