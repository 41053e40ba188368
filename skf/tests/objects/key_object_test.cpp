/*
 * Exercises a session key's IV, its buffer and its length rules. Data is appended in odd sizes,
 * offered back in whole blocks up to a largest chunk, and dropped from the front by consume. The
 * key takes that largest chunk from the shared command_chunk_size when it is made, so the buffer
 * tests set the size before constructing the key.
 */
#include "skf/objects/gm_sc_key.h"

#include <gtest/gtest.h>

#include <vector>

#include "skf/frame/status_word.h"

namespace {

TEST(SessionKey, DefaultsAndIv) {
    skf::command_chunk_size = 1024;
    skf::gm_sc_key key(5, 0x80000212, 3);
    EXPECT_EQ(key.block_size(), 8u);
    EXPECT_EQ(key.first_chunk, 1);
    EXPECT_EQ(key.buffer.max_chunk, 1024u);
    uint8_t iv[40];
    for (int i = 0; i < 40; ++i) iv[i] = static_cast<uint8_t>(i);
    // Each byte holds its own index, so reading 31 at position 31 shows that the first 32 of the
    // 40 bytes are kept.
    key.set_iv(iv, 40);
    EXPECT_EQ(key.get_iv_length(), 32u);
    EXPECT_EQ(key.get_iv()[31], 31);
}

TEST(SessionKey, BufferChunks) {
    skf::command_chunk_size = 64;
    skf::gm_sc_key key(1, 0x402, 1);
    key.allocate_buffer(32);
    EXPECT_EQ(key.buffer.unit, 16u);
    std::vector<uint8_t> data(100, 0x11);
    key.append(data.data(), 15);
    // 15 bytes are less than one block of 16, so there is nothing to send yet.
    EXPECT_EQ(key.next_chunk(), 0u);
    key.append(data.data(), 85);  // grows past the capacity
    EXPECT_EQ(key.held(), 100u);
    EXPECT_GE(key.buffer.capacity, 100u);
    EXPECT_EQ(key.next_chunk(), 64u);
    EXPECT_TRUE(key.consume(64));
    EXPECT_EQ(key.next_chunk(), 32u);
    key.padding_type = 1;
    // 36 bytes are held, which is two whole blocks and 4 bytes. With padding, decryption keeps
    // back the last whole block, so 16 is offered instead of 32.
    EXPECT_EQ(key.next_decryption_chunk(), 16u);
    // Asking for more than is held fails and drops nothing, as the next line can still take all
    // 36.
    EXPECT_FALSE(key.consume(37));
    EXPECT_TRUE(key.consume(36));
    EXPECT_EQ(key.held(), 0u);
}

// Chunks taken from the front while more data arrives: the held bytes stay in order, whether the
// next append fits behind them, reuses the consumed front, or grows the area.
TEST(SessionKey, ConsumeInChunksKeepsRemainderInOrder) {
    skf::command_chunk_size = 32;
    skf::gm_sc_key key(1, 0x402, 1);
    key.allocate_buffer(64);
    std::vector<uint8_t> expected;
    uint8_t next = 0;
    // The counter runs on across calls. The test appends 212 bytes in all, so no value repeats and
    // any misplaced byte shows.
    auto append = [&](size_t n) {
        std::vector<uint8_t> data(n);
        for (auto& b : data) b = next++;
        key.append(data.data(), n);
        expected.insert(expected.end(), data.begin(), data.end());
    };
    auto consume = [&](size_t n) {
        ASSERT_TRUE(key.consume(n));
        expected.erase(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(n));
    };
    // (append, consume) steps: fits behind, fills to capacity, reuses the front, grows, drains.
    const std::pair<size_t, size_t> steps[] = {{40, 16}, {20, 32}, {30, 16}, {100, 48}, {5, 0}, {0, 83}};
    // Bytes held after each step: 24, 12, 26, 78, 83 and 0. In the third step 48 bytes at the
    // front are already used up, so 12 + 30 fit in the 64 only by moving to the front.
    for (const auto& step : steps) {
        append(step.first);
        consume(step.second);
        ASSERT_EQ(key.held(), expected.size());
        if (!expected.empty())
            EXPECT_EQ(std::vector<uint8_t>(key.held_data(), key.held_data() + key.held()), expected);
        EXPECT_GE(key.buffer.capacity, key.held());
    }
    EXPECT_EQ(key.held(), 0u);
    EXPECT_FALSE(key.consume(1));
    append(17);
    EXPECT_EQ(key.next_chunk(), 16u);
    EXPECT_EQ(std::vector<uint8_t>(key.held_data(), key.held_data() + key.held()), expected);
}

TEST(SessionKey, LengthsAndTests) {
    skf::gm_sc_key key(1, 0x401, 1);
    // Without padding the length is rounded up to whole blocks. With padding a full block is added
    // even to an exact multiple, so 0 gives 16 and 32 gives 48.
    EXPECT_EQ(key.encryption_output_length(0), 0u);
    EXPECT_EQ(key.encryption_output_length(17), 32u);
    key.padding_type = 1;
    EXPECT_EQ(key.encryption_output_length(0), 16u);
    EXPECT_EQ(key.encryption_output_length(32), 48u);
    // An update gives out whole blocks only: 47 bytes hold two of them.
    EXPECT_EQ(key.update_output_length(47), 32u);
    EXPECT_EQ(key.ecb_cbc_length_test(17), 0) << "padding type 1 passes";
    key.padding_type = 0;
    EXPECT_EQ(key.ecb_cbc_length_test(17), 1);
    EXPECT_EQ(key.ecb_cbc_length_test(32), 0);
    skf::gm_sc_key ofb(1, 0x408, 1);
    EXPECT_EQ(ofb.ecb_cbc_length_test(17), 0);
    EXPECT_EQ(ofb.iv_test(8), 1);
    EXPECT_EQ(ofb.iv_test(16), 0);
    EXPECT_EQ(key.iv_test(3), 0) << "ECB is not tested";
}

}  // namespace
