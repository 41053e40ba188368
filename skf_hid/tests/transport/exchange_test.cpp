// The transports against the simulated token's nodes in a fake device tree.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/clock.h"
#include "skf_hid/tests/helpers/device_tree_fixture.h"
#include "skf_hid/transport/device_winhid.h"
#include "skf_hid/transport/device_winhid_ctrl_io.h"
#include "skf_hid/transport/device_winhid_hs.h"
#include "skf_hid/transport/device_winscsi.h"
#include "skf_hid/transport/hid_frame.h"

using namespace skf;
using hid_test::Bytes;
using sim_token::HidKind;

namespace {

// GetDevInfo: any token answers it with its record and 9000.
const Bytes kCommand = {0x80, 0x04, 0x00, 0x00, 0x00};

// A virtual clock that records the pauses asked for.
class PauseClock : public platform::VirtualClock {
public:
    // The base call is what moves virtual time on. Without it a loop that polls until its time-out
    // would never reach it.
    void SleepMs(uint32_t ms) override {
        pauses.push_back(ms);
        platform::VirtualClock::SleepMs(ms);
    }
    // In the order asked for. A test clears it between phases so that its indexes start at 0
    // again.
    std::vector<uint32_t> pauses;
};

class ExchangeTest : public hid_test::DeviceTreeFixture {
protected:
    // Sends one command and leaves in reply exactly the bytes received, or nothing after a
    // failure, so a test cannot mistake the zero filling for data.
    int32_t exchange(device_base& device, Bytes* reply, const Bytes& command = kCommand) {
        reply->assign(2048, 0);
        uint32_t length = 2048;
        // Zero does not mean "do not wait": the tests below see about 20 s for control I/O and 120
        // s for mass storage with it.
        device.set_timeout(0);
        const int32_t rc = device.transmit(command.data(), static_cast<uint32_t>(command.size()), reply->data(), &length);
        reply->resize(rc == 0 ? length : 0);
        return rc;
    }

    // A node of the kind served by a new token, and its transport, opened.
    std::unique_ptr<device_base> open_node(HidKind kind, const char* label, sim_token::HidEndpoint** endpoint) {
        // The kind's number makes the node name, so a test may open one node of each kind without
        // a clash, but not two of the same kind.
        const std::string node = "hidraw" + std::to_string(static_cast<int>(kind));
        *endpoint = &add_hid(node, kind, new_token(label));
        std::unique_ptr<device_base> device;
        // The device stays null unless the kind is one of these three, and open() below
        // dereferences it.
        if (kind == HidKind::kReport) device.reset(new device_winhid(hid_path(node).c_str()));
        if (kind == HidKind::kChunked) device.reset(new device_winhid_hs(hid_path(node).c_str()));
        if (kind == HidKind::kControlIo) device.reset(new device_winhid_ctrl_io(hid_path(node).c_str()));
        EXPECT_EQ(device->open(), 0);
        return device;
    }

    static uint16_t status_of(const Bytes& reply) {
        // The status word is the last two bytes, high byte first: 90 00 gives 0x9000. A reply too
        // short to hold one gives 0, which cannot pass for success.
        return reply.size() < 2 ? 0 : static_cast<uint16_t>(reply[reply.size() - 2] << 8 | reply.back());
    }
};

TEST_F(ExchangeTest, ReportTransportSendsOneWholeReport) {
    auto& endpoint = add_hid("hidraw0", HidKind::kReport, new_token("Report"));
    device_winhid device(hid_path("hidraw0").c_str());
    ASSERT_EQ(device.open(), 0);
    Bytes reply;
    ASSERT_EQ(exchange(device, &reply), 0);
    EXPECT_EQ(status_of(reply), 0x9000);
    const auto reports = endpoint.reports();
    ASSERT_EQ(reports.size(), 1u);
    // One byte of report ID and a 1092-byte frame, so frame byte n stands at index n + 1 in the
    // checks below.
    ASSERT_EQ(reports[0].size(), 1093u);
    EXPECT_EQ(reports[0][0], 0);                       // report ID
    EXPECT_EQ(reports[0][17], 0x08);                   // frame bytes 16-17: 08 00
    EXPECT_EQ(reports[0][18], 0x00);
    EXPECT_EQ(reports[0][22], 0x00);                   // frame bytes 21-22: 00 05
    EXPECT_EQ(reports[0][23], 0x05);
    // The command starts at frame byte 23, and its five bytes match the 00 05 checked just above.
    EXPECT_EQ(Bytes(reports[0].begin() + 24, reports[0].begin() + 29), kCommand);
    // The report always has its full size, and what the command does not fill must be zero, not
    // leftovers from an earlier frame.
    EXPECT_EQ(Bytes(reports[0].begin() + 29, reports[0].end()), Bytes(1093 - 29, 0));
}

TEST_F(ExchangeTest, ChunkedFramesAreCutIn63ByteChunks) {
    auto& endpoint = add_hid("hidraw0", HidKind::kChunked, new_token("Chunked"));
    device_winhid_hs device(hid_path("hidraw0").c_str());
    ASSERT_EQ(device.open(), 0);
    struct Case {
        size_t command;
        std::vector<uint8_t> headers;
    };
    // The 23 bytes before the command count too. 40 + 23 = 63 fills one chunk, 41 + 23 = 64 needs
    // a second with 1 byte, and 103 + 23 = 126 fills two. The low six bits of a header hold the
    // count, 0x80 marks the first chunk and 0x40 the last: 0xBF is first with 63, 0x41 is last
    // with 1, and 0xFF is both with 63.
    const Case cases[] = {{40, {0xFF}}, {41, {0xBF, 0x41}}, {103, {0xBF, 0x7F}}};
    for (const Case& c : cases) {
        // The endpoint keeps the reports of earlier cases, so only those from this index on belong
        // to the current one.
        const size_t before = endpoint.reports().size();
        Bytes command(c.command, 0x00);
        command[1] = 0x04;  // an unknown command of the given length: the token answers its status word
        Bytes reply;
        ASSERT_EQ(exchange(device, &reply, command), 0);
        const auto reports = endpoint.reports();
        std::vector<uint8_t> headers;
        for (size_t i = before; i < reports.size(); ++i) {
            // Report ID, chunk header and 63 data bytes. A short last chunk is still sent at full
            // size.
            EXPECT_EQ(reports[i].size(), 65u);
            headers.push_back(reports[i][1]);
        }
        EXPECT_EQ(headers, c.headers) << c.command << "-byte command";
    }
}

TEST_F(ExchangeTest, RepliesAreCheckedOnEveryKind) {
    struct Case {
        const char* what;
        sim_token::HidFaults faults;
        // Control I/O is held to the chunked column. 0 means the reply was accepted, 2 that it was
        // refused.
        int32_t report_rc, chunked_rc;
    };
    sim_token::HidFaults marker1, zero_seq, no_marker, payload1077, beyond, two_wrong, three_wrong;
    marker1.marker_in_byte1 = true;
    zero_seq.zero_sequence = true;
    no_marker.no_marker = true;
    // The one row where the kinds differ: the report transport refuses this length, while the
    // chunked ones take it.
    payload1077.payload_length = 1077;
    beyond.extra_response_length = 1100;
    // Replies with a foreign number are passed over, so two of them still leave the third, correct
    // one to be read.
    two_wrong.wrong_sequence_replies = 2;
    three_wrong.wrong_sequence_replies = 3;
    const Case cases[] = {
        {"0xAA only in byte 1", marker1, 0, 0},
        {"sequence 0", zero_seq, 0, 0},
        {"no 0xAA", no_marker, 2, 2},
        {"payload length 1077", payload1077, 2, 0},
        {"response length beyond the data", beyond, 2, 2},
        {"two replies with another sequence number", two_wrong, 0, 0},
        // The third reply is examined although its number differs.
        {"three replies with another sequence number", three_wrong, 0, 0},
    };
    for (HidKind kind : {HidKind::kReport, HidKind::kChunked, HidKind::kControlIo}) {
        sim_token::HidEndpoint* endpoint = nullptr;
        std::unique_ptr<device_base> device = open_node(kind, "Checks", &endpoint);
        for (const Case& c : cases) {
            // The same endpoint serves all rows. Each row sets the whole fault record, so nothing
            // carries over from the row before.
            endpoint->set_faults(c.faults);
            Bytes reply;
            EXPECT_EQ(exchange(*device, &reply), kind == HidKind::kReport ? c.report_rc : c.chunked_rc)
                << c.what << " on kind " << static_cast<int>(kind);
            // Replies left over from a refused exchange are dropped by the next command's flush.
            device->close();
            ASSERT_EQ(device->open(), 0);
        }
    }
}

TEST_F(ExchangeTest, ChunksWithoutEndStopAtTheBuffer) {
    for (HidKind kind : {HidKind::kChunked, HidKind::kControlIo}) {
        sim_token::HidEndpoint* endpoint = nullptr;
        std::unique_ptr<device_base> device = open_node(kind, "Endless", &endpoint);
        sim_token::HidFaults faults;
        faults.endless_chunks = true;
        endpoint->set_faults(faults);
        // send and receive are called apart so that the check sees the code of receive itself.
        ASSERT_EQ(device->send(kCommand.data(), 5), 0);
        Bytes reply(2048);
        uint32_t length = 2048;
        // Chunks that never carry the end mark must stop with an error and not run past the 2048
        // bytes. The 3 differs from the 2 given for a malformed or absent reply.
        EXPECT_EQ(device->receive(reply.data(), &length), 3) << static_cast<int>(kind);
    }
}

TEST_F(ExchangeTest, ControlIoPollsWithGrowingPausesAndGivesUpAfterItsTimeOut) {
    auto clock = virtual_clock<PauseClock>();
    auto& endpoint = add_hid("hidraw0", HidKind::kControlIo, new_token("Polls"));
    sim_token::HidFaults faults;
    // Four empty polls make five pauses: 5 before the first poll, then 40, 60, 80 and 100 after
    // the empty ones, and the fifth poll finds the reply.
    faults.empty_polls = 4;
    endpoint.set_faults(faults);
    device_winhid_ctrl_io device(hid_path("hidraw0").c_str());
    ASSERT_EQ(device.open(), 0);
    Bytes reply;
    ASSERT_EQ(exchange(device, &reply), 0);
    EXPECT_EQ(clock->pauses, (std::vector<uint32_t>{5, 40, 60, 80, 100}));

    // Starts from a fresh record, so the empty polls of the first phase are gone and only silence
    // remains.
    faults = sim_token::HidFaults{};
    faults.silent = true;
    endpoint.set_faults(faults);
    clock->pauses.clear();
    const uint64_t start = GetTickCount64();
    EXPECT_EQ(exchange(device, &reply), 2);
    const uint64_t spent = GetTickCount64() - start;
    EXPECT_GE(spent, 20000u);
    // The wait ends at the first check past 20 s, and the longest pause is 200 ms, so the
    // overshoot stays well below the 1 s allowed.
    EXPECT_LT(spent, 21000u);
    // Guards the indexes below. The pauses run 5, then 40 to 200 in steps of 20 at indexes 1 to 9,
    // so index 10 is the first of the next cycle.
    ASSERT_GT(clock->pauses.size(), 12u);
    EXPECT_EQ(clock->pauses[10], 20u);  // after 200 ms the cycle starts again at 20
    EXPECT_EQ(clock->pauses[11], 40u);
}

TEST_F(ExchangeTest, SilentReportTokenTimesOut) {
    // Lets the full time-outs run out without real waiting. Control I/O is left out of the loop
    // because the test above covers its silence.
    virtual_clock();
    for (HidKind kind : {HidKind::kReport, HidKind::kChunked}) {
        sim_token::HidEndpoint* endpoint = nullptr;
        std::unique_ptr<device_base> device = open_node(kind, "Silent", &endpoint);
        sim_token::HidFaults faults;
        faults.silent = true;
        endpoint->set_faults(faults);
        Bytes reply;
        // The same code as for a malformed reply, so a caller cannot tell the two apart from it.
        EXPECT_EQ(exchange(*device, &reply), 2);
    }
}

TEST_F(ExchangeTest, OverLongCommandsAreRefusedBeforeWriting) {
    auto& report = add_hid("hidraw0", HidKind::kReport, new_token("Long"));
    auto& chunked = add_hid("hidraw1", HidKind::kChunked, new_token("Long"));
    device_winhid a(hid_path("hidraw0").c_str());
    device_winhid_hs b(hid_path("hidraw1").c_str());
    ASSERT_EQ(a.open(), 0);
    ASSERT_EQ(b.open(), 0);
    Bytes command(2026, 0);
    // The frame has 1092 - 23 = 1069 bytes for a command, so 1070 is the first length refused.
    EXPECT_EQ(a.send(command.data(), 1070), 1);
    // With the 23 bytes in front this makes 2049, just over 2048.
    EXPECT_EQ(b.send(command.data(), 2026), 1);
    // The length has to be checked before anything is written, because a part of a frame would
    // leave the token waiting for the rest.
    EXPECT_TRUE(report.reports().empty());
    EXPECT_TRUE(chunked.reports().empty());
}

TEST_F(ExchangeTest, ChunkedOpenWithoutDeviceSucceedsAndTheFirstExchangeFails) {
    virtual_clock();
    device_winhid_hs device(hid_path("hidraw9").c_str());
    // No node hidraw9 exists, yet open reports success. For this transport a successful open
    // therefore says nothing about presence, and callers must be ready for the first exchange to
    // fail.
    EXPECT_EQ(device.open(), 0);
    Bytes reply;
    EXPECT_EQ(exchange(device, &reply), 1);
    device_winhid report(hid_path("hidraw9").c_str());
    // The report transport, in contrast, finds the missing node at once.
    EXPECT_NE(report.open(), 0);
}

TEST_F(ExchangeTest, MassStorageFramesAndReplyChecks) {
    auto& endpoint = add_cdrom("sg0", new_token("Disk"));
    device_winscsi device(cdrom_path("sg0").c_str());
    ASSERT_EQ(device.open(), 0);
    device.set_timeout(0);  // the constructed 120 ms is too short for a busy machine
    Bytes reply;
    ASSERT_EQ(exchange(device, &reply), 0);
    EXPECT_EQ(status_of(reply), 0x9000);
    const auto requests = endpoint.requests();
    // One exchange is two SCSI requests: the command goes out with direction 1, then the reply is
    // fetched with direction 2.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].direction, 1);
    // The command is framed by the tag 0x12 and its length in two bytes, high byte first: 00 05
    // for the five bytes that follow.
    EXPECT_EQ(requests[0].data, (Bytes{0x12, 0x00, 0x05, 0x80, 0x04, 0x00, 0x00, 0x00}));
    EXPECT_EQ(requests[1].direction, 2);
    EXPECT_EQ(requests[1].cdb[1], 0x02);

    struct Case {
        const char* what;
        sim_token::ScsiFaults faults;
        int32_t receive_rc;
    };
    sim_token::ScsiFaults tag, short_reply, beyond, status;
    tag.wrong_tag = true;
    short_reply.short_reply = true;
    beyond.length_beyond = true;
    status.status = 2;
    // Each check of receive has its own code. In the third row the reply announces 00 09, nine
    // bytes, but carries only four.
    const Case cases[] = {{"first byte 0x13", tag, 2},
                          {"4 bytes", short_reply, 3},
                          {"12 00 09 and 4 bytes", beyond, 4},
                          {"SCSI status 2", status, 1}};
    for (const Case& c : cases) {
        sim_token::ScsiFaults none;
        endpoint.set_faults(none);
        ASSERT_EQ(device.send(kCommand.data(), 5), 0);
        // The fault is set between send and receive so that it strikes the reply alone. Set
        // earlier, SCSI status 2 would already fail the send.
        endpoint.set_faults(c.faults);
        Bytes out(2048);
        uint32_t length = 2048;
        EXPECT_EQ(device.receive(out.data(), &length), c.receive_rc) << c.what;
    }
}

TEST_F(ExchangeTest, MassStorageSectorsQueryAndPresence) {
    auto& token = new_token("Sectors");
    auto& endpoint = add_cdrom("sg0", token);
    device_winscsi device(cdrom_path("sg0").c_str());
    ASSERT_EQ(device.open(), 0);
    device.set_timeout(0);  // the constructed 120 ms is too short for a busy machine
    // The key is placed straight in the simulated card, and the number returned names it in the
    // sector exchanges below, so no key import is needed first.
    const uint16_t key = token.card().add_session(1, 1, 0x401, Bytes(16, 0x11));
    // 513 is one byte more than a 512-byte sector, which forces rounding up to a second one.
    Bytes in(513, 0x5A), out(513);
    uint32_t length = 513;
    EXPECT_EQ(device.exchange_sectors(0x401, 1, 0, 0, key, 1, nullptr, 0, in.data(), 513, out.data(), &length), 1)
        << "refused before the maximum transfer is known";

    sim_token::ScsiFaults faults;
    faults.max_transfer = 65536;
    endpoint.set_faults(faults);
    uint32_t max = 0;
    ASSERT_EQ(device.query_max_transfer(&max), 0);
    // The token's figure is not passed on as it is: 65536 comes back as 32768.
    EXPECT_EQ(max, 32768u);
    // The same arguments as the refused call, so the query was all that was lacking.
    ASSERT_EQ(device.exchange_sectors(0x401, 1, 0, 0, key, 1, nullptr, 0, in.data(), 513, out.data(), &length), 0);
    EXPECT_EQ(length, 513u);
    const auto requests = endpoint.requests();
    // Both directions move two whole sectors, 1024 bytes, while the caller still gets a length of
    // 513.
    EXPECT_EQ(requests[requests.size() - 2].data.size(), 1024u);
    EXPECT_EQ(requests.back().length, 1024u);
    // Shows only that the input is not echoed. The ciphertext itself is compared with openssl in
    // the library test.
    EXPECT_NE(out, in);

    EXPECT_EQ(device.vendor_control(1), 0);
    // The opcode is 0xFB, and the argument of vendor_control travels in the byte after it.
    EXPECT_EQ(endpoint.requests().back().cdb[0], 0xFB);
    EXPECT_EQ(endpoint.requests().back().cdb[1], 1);

    EXPECT_EQ(device.check_removed(), 0);  // INQUIRY type 5: a CD-ROM, present
    faults.gone_inquiry = true;
    endpoint.set_faults(faults);
    // 2 means the token is gone, and 0 that it is present.
    EXPECT_EQ(device.check_removed(), 2);
}

TEST_F(ExchangeTest, MassStorageWaitOfZeroIsTheRecordTimeOut) {
    virtual_clock();
    auto& endpoint = add_cdrom("sg0", new_token("Slow"));
    device_winscsi device(cdrom_path("sg0").c_str());
    ASSERT_EQ(device.open(), 0);
    sim_token::ScsiFaults faults;
    faults.silent = true;
    endpoint.set_faults(faults);
    const uint64_t start = GetTickCount64();
    Bytes reply;
    // The send fails on its own, with 1, so no reply is waited for.
    EXPECT_EQ(exchange(device, &reply), 1);  // set_timeout(0), then the send waits 120 s
    // Taken as a plain 0, or left at the constructed 120 ms, the wait would end far below this
    // bound.
    EXPECT_GE(GetTickCount64() - start, 120000u);
}

}  // namespace
