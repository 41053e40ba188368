// Command frames, reply checks, sequence numbers, the pass-through record and the command blocks.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/hid.h"
#include "skf/device/device_base.h"
#include "skf_hid/device/device_filter.h"
#include "skf_hid/device/device_key.h"
#include "skf_hid/transport/hid_frame.h"
#include "skf_hid/transport/scsi_command.h"
#include "testing/token/FakeDeviceTree.h"

using namespace skf;
using Bytes = std::vector<uint8_t>;

// The frame is a 23-byte header followed by the command, 23 + 5 = 28 bytes here. Byte 19 carries
// the sequence number and byte 20 the tag 0x12. The length appears twice: byte 16 holds 8, the
// command plus the tag and its two length bytes, and bytes 21 and 22 hold 5, high byte first.
TEST(HidFrame, FiveByteCommandFrame) {
    const Bytes command = {0x80, 0x50, 0x00, 0x00, 0x08};
    Bytes frame(kFrameHeader + command.size());
    build_command_frame(7, command.data(), command.size(), frame.data());
    const Bytes expected = {0xFE, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x00, 0x00, 7, 0x12, 0x00,
                            0x05, 0x80, 0x50, 0x00, 0x00, 0x08};
    EXPECT_EQ(frame, expected);
}

// The refused rows differ from the accepted first row only in the values their check looks at, so
// a wrong result points at one check. The usual payload of 5 covers the tag, two length bytes and
// 2 data bytes.
TEST(HidFrame, ReplyChecks) {
    struct Case {
        const char* what;
        uint8_t b0, b1;
        uint16_t payload;
        uint8_t tag;
        uint16_t response;   // the length at offset 21
        // Bytes that arrived, header included: 25 is the 23-byte header and 2 data bytes, so a
        // response of 3 is refused although the payload field still says 5.
        size_t received;
        // Space in the caller's buffer. It goes in through the length argument, which holds the
        // response length after success.
        uint32_t room;
        // Largest payload the transport takes. 1077 is over the report limit but within the chunk
        // limit, which in turn refuses 1093.
        size_t limit;
        int32_t expected;
    };
    // The last row lies one byte past a whole report: 23 + 1070 = 1093, against 1092 received.
    const Case cases[] = {
        {"0xAA in byte 0", 0xAA, 0, 5, 0x12, 2, 25, 2048, kReportReplyLimit, kReplyOk},
        {"0xAA in byte 1 only", 0, 0xAA, 5, 0x12, 2, 25, 2048, kReportReplyLimit, kReplyOk},
        {"no marker", 0x55, 0x55, 5, 0x12, 2, 25, 2048, kReportReplyLimit, kReplyNoMarker},
        {"payload 1077 on the report transport", 0xAA, 0, 1077, 0x12, 2, 25, 2048, kReportReplyLimit, kReplyTooLong},
        {"payload 1077 on a chunked transport", 0xAA, 0, 1077, 0x12, 2, 25, 2048, kChunkReplyLimit, kReplyOk},
        {"payload 1093 on a chunked transport", 0xAA, 0, 1093, 0x12, 2, 25, 2048, kChunkReplyLimit, kReplyTooLong},
        {"tag not 0x12", 0xAA, 0, 5, 0x13, 2, 25, 2048, kReportReplyLimit, kReplyBadTag},
        {"response beyond the bytes received", 0xAA, 0, 5, 0x12, 3, 25, 2048, kChunkReplyLimit, kReplyTooLong},
        {"response beyond the caller's room", 0xAA, 0, 5, 0x12, 2, 25, 1, kChunkReplyLimit, kReplyTooLong},
        {"response beyond a whole report", 0xAA, 0, 5, 0x12, 1070, 1092, 2048, kReportReplyLimit, kReplyTooLong},
    };
    for (const Case& c : cases) {
        Bytes frame(2048, 0);
        frame[0] = c.b0;
        frame[1] = c.b1;
        // The payload length is stored low byte first, while the response length at offset 21 is
        // high byte first. Swapping the orders would turn 5 into 1280 and 2 into 512.
        frame[2] = c.payload & 0xFF;
        frame[3] = c.payload >> 8;
        frame[20] = c.tag;
        frame[21] = c.response >> 8;
        frame[22] = c.response & 0xFF;
        frame[23] = 0x90;
        // The 0xEE fill makes a write visible, since a refused reply has to leave the caller's
        // buffer alone.
        Bytes out(2048, 0xEE);
        uint32_t length = c.room;
        EXPECT_EQ(take_reply(frame.data(), c.received, c.limit, out.data(), &length), c.expected) << c.what;
        if (c.expected != kReplyOk) {
            EXPECT_EQ(out[0], 0xEE) << c.what << ": nothing written";
        } else {
            EXPECT_EQ(length, c.response) << c.what;
        }
    }
}

// A vendor frame is a 16-byte header, the data length from byte 16, low byte first, and the data
// from byte 20, so 3 data bytes make 20 + 3 = 23.
TEST(HidFrame, VendorFrames) {
    const Bytes header(16, 0xC1), data = {1, 2, 3};
    Bytes frame(64, 0xEE);
    ASSERT_EQ(build_ex_frame(header.data(), 16, data.data(), 3, frame.data(), frame.size()), 23u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 16), header);
    EXPECT_EQ(frame[16], 3);
    EXPECT_EQ(frame[17], 0);
    EXPECT_EQ(Bytes(frame.begin() + 20, frame.begin() + 23), data);
    // A size of 0 means that the frame was refused, here for a 17-byte header.
    EXPECT_EQ(build_ex_frame(header.data(), 17, data.data(), 3, frame.data(), frame.size()), 0u);
    // This would need 20 + 45 = 65 bytes, one more than the 64-byte buffer holds.
    EXPECT_EQ(build_ex_frame(header.data(), 16, data.data(), 45, frame.data(), frame.size()), 0u);

    struct Case {
        const char* what;
        uint16_t payload;
        size_t received;
        uint32_t room;
        int32_t expected;
    };
    // Data starts at byte 20 of a vendor reply, so 23 received bytes hold 3 of it and a payload of
    // 4 is refused. In the 1093 row both other sizes are 2048, which leaves only the limit to
    // refuse it. Too little room has its own result here, where take_reply answers kReplyTooLong.
    const Case cases[] = {{"fits", 3, 23, 3, 0},
                          {"beyond the bytes received", 4, 23, 8, kReplyTooLong},
                          {"beyond the limit", 1093, 2048, 2048, kReplyTooLong},
                          {"room too small", 3, 23, 2, kReplyNoRoom}};
    for (const Case& c : cases) {
        Bytes reply(2048, 0);
        reply[2] = c.payload & 0xFF;
        reply[3] = c.payload >> 8;
        reply[20] = 0x90;
        Bytes out(2048, 0xEE);
        uint32_t length = c.room;
        EXPECT_EQ(take_ex_payload(reply.data(), c.received, kChunkReplyLimit, out.data(), &length), c.expected) << c.what;
        if (c.expected == 0) {
            EXPECT_EQ(length, c.payload);
        } else {
            EXPECT_EQ(out[0], 0xEE) << c.what;
        }
    }
}

// The counter keeps its value between calls, so the loop first brings it to 254 from wherever it
// stands.
TEST(HidFrame, SequenceWrapsFrom255To1) {
    while (current_chunk_sequence() != 254) next_chunk_sequence();
    EXPECT_EQ(next_chunk_sequence(), 255);
    // The wrap skips 0. A reply with 0 in byte 19 is accepted where 1 is expected, so 0 could not
    // serve to tell replies apart.
    EXPECT_EQ(next_chunk_sequence(), 1);
    Bytes frame(kFrameHeader, 0);
    frame[19] = 0;
    EXPECT_TRUE(reply_sequence_matches(frame.data(), 1));
    frame[19] = 1;
    EXPECT_TRUE(reply_sequence_matches(frame.data(), 1));
    frame[19] = 2;
    EXPECT_FALSE(reply_sequence_matches(frame.data(), 1));
}

// The header byte packs the count into its low six bits, with 0x80 for the first chunk and 0x40
// for the last. A full only chunk is 0x3F | 0x80 | 0x40 = 0xFF, and a last chunk of one byte is
// 0x01 | 0x40 = 0x41.
TEST(HidFrame, ChunkHeaders) {
    EXPECT_EQ(chunk_header(63, true, true), 0xFF);
    EXPECT_EQ(chunk_header(63, true, false), 0xBF);
    EXPECT_EQ(chunk_header(1, false, true), 0x41);
    EXPECT_EQ(chunk_header(63, false, true), 0x7F);
}

TEST(ScsiCommand, PassThroughRecordLayout) {
    // The native structure of this platform, with the pointer-sized data buffer.
    EXPECT_EQ(sizeof(SCSI_PASS_THROUGH_DIRECT), 56u);
    // The 16 command bytes from offset 36 end at 52, and the alignment of the 8-byte pointer pads
    // the size to 56. The same alignment leaves bytes 20 to 23 unused before DataBuffer.
    EXPECT_EQ(offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength), 12u);
    EXPECT_EQ(offsetof(SCSI_PASS_THROUGH_DIRECT, TimeOutValue), 16u);
    EXPECT_EQ(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer), 24u);
    EXPECT_EQ(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset), 32u);
    EXPECT_EQ(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb), 36u);

    scsi_block block;
    send_block(block);
    uint8_t data[8] = {};
    scsi_pass_through_record record;
    fill_pass_through(&record, block, true, data, sizeof(data));
    EXPECT_EQ(record.sptd.Length, sizeof(SCSI_PASS_THROUGH_DIRECT));
    EXPECT_EQ(record.sptd.TargetId, 1);
    EXPECT_EQ(record.sptd.CdbLength, 12);
    EXPECT_EQ(record.sptd.SenseInfoLength, 32);
    EXPECT_EQ(record.sptd.DataIn, SCSI_IOCTL_DATA_IN);
    EXPECT_EQ(record.sptd.DataTransferLength, 8u);
    EXPECT_EQ(record.sptd.TimeOutValue, 120u);
    EXPECT_EQ(record.sptd.DataBuffer, data);
    // The sense area is given as an offset from the start of the record, not as a pointer, so it
    // has to follow any change to the record's layout.
    EXPECT_EQ(record.sptd.SenseInfoOffset, offsetof(scsi_pass_through_record, sense));
    EXPECT_EQ(0, std::memcmp(record.sptd.Cdb, block, 12));
    // The command field has 16 bytes and the block only 12. The OR is zero only when both tail
    // bytes are, so leftovers in the uninitialised record could show here.
    EXPECT_EQ(record.sptd.Cdb[12] | record.sptd.Cdb[15], 0);
}

TEST(ScsiCommand, Blocks) {
    struct Case {
        const char* what;
        Bytes expected;
        // Fits the builders that take nothing but the block; those with further arguments are
        // checked after the loop.
        void (*make)(scsi_block);
    };
    const Case cases[] = {
        {"send", {0xFE, 0x01, 'G', 'M', 'C', 'A', 'P', 'I', 'D', 'F', 'S', 0}, send_block},
        {"receive", {0xFE, 0x02, 'G', 'M', 'C', 'A', 'P', 'I', 'D', 'F', 'S', 0}, receive_block},
        {"maximum transfer", {0xF9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, max_transfer_block},
        {"sector read", {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, sector_read_block},
        {"inquiry", {0x12, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0}, inquiry_block},
    };
    for (const Case& c : cases) {
        // The block is not cleared here, so the zeros in the expected bytes have to come from the
        // builder.
        scsi_block block;
        c.make(block);
        EXPECT_EQ(Bytes(block, block + 12), c.expected) << c.what;
    }
    scsi_block block;
    vendor_control_block(1, block);
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(Bytes(block, block + 12), (Bytes{0xFB, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The distinct bytes of the second argument reveal its order: 0x04030201 becomes 01 02 03 04
    // in bytes 3 to 6, and 0x0201 becomes 01 02 in bytes 7 and 8.
    sector_write_block(1, 0x04030201, 0x0201, block);
    EXPECT_EQ(Bytes(block, block + 12), (Bytes{0xFF, 0x01, 0x01, 0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0, 0, 0}));
}

// The fields are separated by commas. A missing third field reads as empty, but text without a
// comma is refused.
TEST(DeviceFilter, Fields) {
    device_filter_fields f;
    ASSERT_TRUE(parse_filter("brio,vid_055c&pid_db08,vid_055c&pid_e618", &f));
    EXPECT_STREQ(f.product_word, "brio");
    EXPECT_STREQ(f.storage_ids, "vid_055c&pid_db08");
    EXPECT_STREQ(f.hid_ids, "vid_055c&pid_e618");
    ASSERT_TRUE(parse_filter("brio,vid_055c&pid_db08", &f));
    EXPECT_STREQ(f.hid_ids, "");
    // An empty first field is accepted, and the space and tab before the third are dropped.
    ASSERT_TRUE(parse_filter(",x, \tvid_1", &f));
    EXPECT_STREQ(f.product_word, "");
    EXPECT_STREQ(f.hid_ids, "vid_1");
    EXPECT_FALSE(parse_filter("brio", &f));
    EXPECT_FALSE(parse_filter(nullptr, &f));
    // A field that is too long is cut, not refused: 100 characters become 63.
    ASSERT_TRUE(parse_filter((std::string(100, 'w') + ",a,b").c_str(), &f));
    EXPECT_EQ(std::strlen(f.product_word), 63u);
}

// Of the thirteen IDs vid_0 to vid_12, the twelfth, vid_11, is the last one kept. The result
// counts the entries stored, not those found.
TEST(DeviceFilter, IdListStopsAtTwelve) {
    std::string list;
    for (int i = 0; i < 13; ++i) list += (i ? "|" : "") + std::string("vid_") + std::to_string(i);
    char ids[kMaxHidIds][kFilterFieldSize];
    EXPECT_EQ(split_ids(list.c_str(), ids), 12u);
    EXPECT_STREQ(ids[11], "vid_11");
    EXPECT_EQ(split_ids((std::string(80, 'x') + "|y").c_str(), ids), 2u);
    EXPECT_EQ(std::strlen(ids[0]), 63u);
}

// A SHA-1 digest has 20 bytes, which Base64 turns into 28 characters. With the terminator the key
// needs 29 bytes, so a 28-byte buffer is refused.
TEST(DeviceKey, Sha1OfThePathInBase64) {
    char key[256];
    ASSERT_TRUE(device_key("abc", key, sizeof(key)));
    EXPECT_STREQ(key, "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
    char small[28];
    EXPECT_FALSE(device_key("abc", small, sizeof(small)));
}

TEST(ReportDescriptor, SizesOfTheThreeKinds) {
    struct Case {
        sim_token::HidKind kind;
        USHORT input, output, feature;
    };
    // The sizes include the report ID byte: 1093 is 1092 + 1 and 65 is 64 + 1. Only the control
    // kind has a feature report, which device_winhid_ctrl_io reads its chunks from.
    const Case cases[] = {{sim_token::HidKind::kReport, 1093, 1093, 0},
                          {sim_token::HidKind::kChunked, 65, 65, 0},
                          {sim_token::HidKind::kControlIo, 65, 65, 65}};
    for (const Case& c : cases) {
        const Bytes d = sim_token::FakeDeviceTree::report_descriptor(c.kind);
        const platform::HidReportSizes s = platform::ParseHidReportDescriptor(d.data(), d.size());
        EXPECT_EQ(s.input, c.input);
        EXPECT_EQ(s.output, c.output);
        EXPECT_EQ(s.feature, c.feature);
    }
    // Numbered reports: the largest report of each kind counts.
    const Bytes numbered = {0x85, 0x01, 0x75, 0x08, 0x95, 0x10, 0x81, 0x02, 0x85, 0x02, 0x95, 0x20, 0x81, 0x02};
    // 33 is the 32 data bytes of the larger report and its ID byte; the two reports are not added
    // up.
    EXPECT_EQ(platform::ParseHidReportDescriptor(numbered.data(), numbered.size()).input, 33);
}

TEST(RealNodes, SgIoRequestOfAPassThroughRecord) {
    scsi_block block;
    sector_write_block(1, 7, 513, block);
    uint8_t data[1024] = {};
    scsi_pass_through_record record;
    fill_pass_through(&record, block, false, data, sizeof(data));
    unsigned char sense[32];
    sg_io_hdr_t io;
    // The request points at the record's command bytes and at the given sense buffer, so both must
    // outlive it.
    platform::SgIoRequest(&record.sptd, sense, sizeof(sense), &io);
    EXPECT_EQ(io.interface_id, 'S');
    EXPECT_EQ(io.dxfer_direction, SG_DXFER_TO_DEV);
    EXPECT_EQ(io.cmd_len, 12);
    EXPECT_EQ(io.mx_sb_len, 32);
    EXPECT_EQ(io.dxfer_len, 1024u);
    EXPECT_EQ(io.dxferp, data);
    EXPECT_EQ(io.cmdp, record.sptd.Cdb);
    EXPECT_EQ(io.sbp, sense);
    // The record counts its time-out in seconds and SG_IO in milliseconds, so 120 becomes 120000.
    EXPECT_EQ(io.timeout, 120000u);

    fill_pass_through(&record, block, true, data, 4);
    platform::SgIoRequest(&record.sptd, sense, sizeof(sense), &io);
    EXPECT_EQ(io.dxfer_direction, SG_DXFER_FROM_DEV);
    // With no data the request transfers nothing, although the direction argument still says
    // output.
    fill_pass_through(&record, block, false, nullptr, 0);
    platform::SgIoRequest(&record.sptd, sense, sizeof(sense), &io);
    EXPECT_EQ(io.dxfer_direction, SG_DXFER_NONE);
}

// The length is part of the request code, from bit 16 up, so each report size needs its own code.
TEST(RealNodes, FeatureReportRequest) {
    // _IOC(_IOC_WRITE | _IOC_READ, 'H', 0x07, length)
    EXPECT_EQ(platform::HidFeatureRequest(65), (3ul << 30) | (65ul << 16) | ('H' << 8) | 0x07);
}
