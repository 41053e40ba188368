/*
 * Runs the application, container and file commands against a token. Each function lets
 * sc_app_file_builder make the command and gives it to a runner that fits the reply: status only,
 * fixed fields, or a buffer with a capacity. The random and prefix-skipping certificate reads
 * judge their replies here instead, because their order of tests differs. The token's status word
 * is left in the shared last_status_word, so a caller who needs it must read it before the next
 * command.
 */
#include "skf/commands/cmd_app_file.h"

#include <cstring>

#include "skf/apdu/sc_app_file_builder.h"
#include "skf/commands/command_chain.h"
#include "skf/commands/command_run.h"
#include "skf/device/sc_device_proxy.h"
#include "skf/frame/byte_order.h"

namespace skf {

namespace {

using B = sc_app_file_builder;

constexpr ULONG kCertificatePrefix = 4;

// Length test and copy before the status word is judged.
int32_t run_random(device_base* device, sc_apdu_ptr command, BYTE* out, ULONG count) {
    // A null command means the builder turned the input down, so nothing is sent.
    if (!command) return refuse_command();
    if (sc_exchange_apdu(device, command.get(), &last_status_word) != 0) return kCmdExchangeFailed;
    const command_reply reply = reply_of(*command);
    // The length is judged first: with count 8, a 16-byte reply gives kCmdReplyLength whatever the
    // status word says. A reply that fits is copied even if the next line then refuses the status,
    // so out may have changed on kCmdStatusRefused.
    if (copy_within(reply.data, reply.length, out, count) != kCmdOk) return kCmdReplyLength;
    return last_status_word == kSwOk ? kCmdOk : kCmdStatusRefused;
}

// Shared by create and open, whose replies have the same layout; reply bytes 01 02 give the ID
// 0x0102. The 2 passed to run_fields covers what load_be16 reads, so the two must change together.
int32_t run_container_id(device_base* device, sc_apdu_ptr command, ULONG* cont_id) {
    return run_fields(device, std::move(command), 2, [&](const BYTE* r, ULONG) { put_field(cont_id, load_be16(r)); });
}

}  // namespace

int32_t cmd_GenRandom(device_base* device, BYTE* out, ULONG count) {
    // count serves twice, as the number of bytes asked from the token and as the room in out.
    return run_random(device, B::GenRandom(count, 0), out, count);
}

int32_t cmd_GenUnblockChallenge(device_base* device, BYTE* out, ULONG count) {
    return run_random(device, B::GenRandom(count, 1), out, count);
}

int32_t cmd_CreateApplication(device_base* device, const BYTE* record, ULONG length) {
    return run_status(device, B::CreateApplication(record, length));
}

int32_t cmd_EnumApplication(device_base* device, BYTE* out, ULONG* length) {
    // Because more_data is accepted, a good result can stand for a partial list. Only
    // last_status_word tells the two cases apart.
    return run_in_out(device, B::EnumApplication(), out, length, accepted_sw::more_data);
}

int32_t cmd_DeleteApplication(device_base* device, const char* name) {
    return run_status(device, B::DeleteApplication(name));
}

int32_t cmd_OpenApplication(device_base* device, const char* name, BYTE* out, ULONG capacity) {
    // The capacity goes in by value, so the caller does not learn the reply size from this call.
    return run_capacity(device, B::OpenApplication(name), out, capacity);
}

int32_t cmd_CloseApplication(device_base* device, ULONG app_id) {
    return run_status(device, B::CloseApplication(app_id));
}

int32_t cmd_GetAppExtenedInfo(device_base* device, ULONG app_id, BYTE* out, const ULONG* capacity) {
    // The pointer is read on the next line, so null has to be refused first. The value behind it
    // is input only and is not updated.
    if (capacity == nullptr) return refuse_command();
    return run_capacity(device, B::GetAppExtenedInfo(app_id), out, *capacity);
}

int32_t cmd_CreateContainer(device_base* device, ULONG app_id, const char* name, ULONG* cont_id) {
    return run_container_id(device, B::CreateContainer(app_id, name), cont_id);
}

int32_t cmd_OpenContainer(device_base* device, ULONG app_id, const char* name, ULONG* cont_id) {
    return run_container_id(device, B::OpenContainer(app_id, name), cont_id);
}

int32_t cmd_CloseContainer(device_base* device, ULONG app_id, ULONG cont_id) {
    return run_status(device, B::CloseContainer(app_id, cont_id));
}

int32_t cmd_EnumContainers(device_base* device, ULONG app_id, BYTE* out, ULONG* length) {
    return run_in_out(device, B::EnumContainers(app_id), out, length, accepted_sw::more_data);
}

int32_t cmd_DeleteContainer(device_base* device, ULONG app_id, const char* name) {
    return run_status(device, B::DeleteContainer(app_id, name));
}

int32_t cmd_GetContainerInfo(device_base* device, ULONG app_id, const char* name, ULONG* type, ULONG* value1,
                             ULONG* value2, ULONG* flag1, ULONG* flag2) {
    // The 11 bytes are 1+4+4+1+1. The second value starts at offset 5 and ends at 8, which puts
    // the flags at 9 and 10; a changed field width moves everything after it.
    return run_fields(device, B::GetContainerInfo(app_id, name), 11, [&](const BYTE* r, ULONG) {
        put_field(type, r[0]);
        put_field(value1, load_be32(r + 1));
        put_field(value2, load_be32(r + 5));
        put_field(flag1, r[9]);
        put_field(flag2, r[10]);
    });
}

int32_t cmd_ImportCertificate(device_base* device, ULONG app_id, ULONG cont_id, ULONG sign_flag, const BYTE* cert,
                              ULONG cert_length) {
    // The builder gets only the total length. The certificate bytes go to run_chained separately,
    // which sends them along with the prepared command.
    return run_chained(device, B::ImportCertificate(app_id, cont_id, sign_flag, cert_length), cert, cert_length);
}

int32_t cmd_ExportCertificate(device_base* device, ULONG app_id, ULONG cont_id, ULONG sign_flag, ULONG skip_prefix,
                              BYTE* out, ULONG* length) {
    if (skip_prefix == 0) {
        return run_in_out(device, B::ExportCertificate(app_id, cont_id, sign_flag), out, length,
                          accepted_sw::more_data, true);
    }
    // The reply handler below reads and writes *length, so null is refused before anything is
    // sent.
    if (length == nullptr) return refuse_command();
    return run_command(device, B::ExportCertificate(app_id, cont_id, sign_flag), accepted_sw::more_data,
                       [&](const command_reply& reply) {
                           // The whole reply, prefix included, is measured against the caller's
                           // room. With *length 1000, a reply of 1004 bytes fails and reports
                           // 1004, although the body alone is 1000 bytes. A caller must therefore
                           // allow 4 bytes more than the certificate.
                           if (reply.length > *length) {
                               *length = reply.length;
                               return kCmdReplyLength;
                           }
                           // The lengths are unsigned, so a 3-byte reply would wrap to a huge body
                           // length in the subtraction below. *length keeps its old value on this
                           // path.
                           if (reply.length < kCertificatePrefix) return kCmdReplyLength;
                           const ULONG body = reply.length - kCertificatePrefix;
                           // The room passed is the body length itself, since the test above
                           // already showed that the larger whole reply fits.
                           const int32_t rc = copy_within(reply.data + kCertificatePrefix, body, out, body);
                           // Updated only after a good copy, so on a copy error the caller still
                           // has the capacity it passed in.
                           if (rc == kCmdOk) *length = body;
                           return rc;
                       });
}

int32_t cmd_SetContainerExtInfo(device_base* device, ULONG app_id, ULONG cont_id, ULONG tag, const BYTE* info,
                                ULONG length) {
    return run_status(device, B::SetContainerExtInfo(app_id, cont_id, tag, info, length));
}

int32_t cmd_GetContainerExtInfo(device_base* device, ULONG app_id, ULONG cont_id, ULONG tag, BYTE* out,
                                ULONG* length) {
    // *length is read while the command is being built, before the runner could test the pointer.
    if (length == nullptr) return refuse_command();
    // *length has two uses here: its value is the size asked from the token, and the pointer takes
    // the resulting length. Unlike the certificate and list reads, a "more follows" status is not
    // accepted.
    return run_in_out(device, B::GetContainerExtInfo(app_id, cont_id, tag, *length), out, length,
                      accepted_sw::ok_only, true);
}

int32_t cmd_CreateFile(device_base* device, ULONG app_id, const BYTE* record, ULONG length) {
    return run_status(device, B::CreateFile(app_id, record, length));
}

int32_t cmd_DeleteFile(device_base* device, ULONG app_id, const char* name) {
    return run_status(device, B::DeleteFile(app_id, name));
}

int32_t cmd_EnumFiles(device_base* device, ULONG app_id, BYTE* out, ULONG* length) {
    return run_in_out(device, B::EnumFiles(app_id), out, length, accepted_sw::more_data);
}

int32_t cmd_GetFileInfo(device_base* device, ULONG app_id, const char* name, ULONG* size, ULONG* read_rights,
                        ULONG* write_rights) {
    // Three 4-byte fields make up the 12 bytes. Only the size is converted, so 00 00 01 00 gives
    // 256.
    return run_fields(device, B::GetFileInfo(app_id, name), 12, [&](const BYTE* r, ULONG) {
        put_field(size, load_be32(r));
        // The rights are copied byte for byte to keep the token's order, so their numeric value
        // depends on the host. memcpy must not get a null target, hence the test for each optional
        // output.
        if (read_rights != nullptr) std::memcpy(read_rights, r + 4, 4);
        if (write_rights != nullptr) std::memcpy(write_rights, r + 8, 4);
    });
}

int32_t cmd_SetFileInfo(device_base* device, ULONG app_id, const char* name, const BYTE* info, ULONG length) {
    return run_status(device, B::SetFileInfo(app_id, name, info, length));
}

int32_t cmd_ReadFile(device_base* device, ULONG app_id, ULONG offset, ULONG length, const char* name, BYTE* out,
                     ULONG* out_length) {
    // length is passed twice: to the builder as the amount to ask for, and to run_unchecked as the
    // room assumed in out.
    return run_unchecked(device, B::ReadFile(app_id, offset, length, name), length, out, out_length);
}

int32_t cmd_WriteFile(device_base* device, ULONG app_id, ULONG offset, const char* name, const BYTE* data,
                      ULONG count) {
    // The result carries only the outcome; no count of written bytes comes back.
    return run_status(device, B::WriteFile(app_id, offset, name, data, count));
}

int32_t cmd_SetvFSCursor(device_base* device, ULONG position) {
    return run_status(device, B::SetvFSCursor(position));
}

int32_t cmd_CryptReadFile(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id, ULONG offset,
                          ULONG length, const char* name, ULONG last_piece, BYTE* out, ULONG* out_length) {
    // Works like the plain read, with container and key ID added to the command. last_piece
    // reaches only the builder, so the caller decides which piece closes the sequence.
    return run_unchecked(device, B::CryptReadFile(app_id, cont_id, key_id, offset, length, name, last_piece),
                         length, out, out_length);
}

int32_t cmd_CryptWriteFile(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id, ULONG offset,
                           const char* name, const BYTE* data, ULONG count, ULONG last_piece) {
    // count is the length of this piece, not of the whole file; the caller advances offset and
    // sets last_piece itself.
    return run_status(device, B::CryptWriteFile(app_id, cont_id, key_id, offset, name, data, count, last_piece));
}

}  // namespace skf
