// File exports: the small data files of an application, read and written in rounds that fit one
// command, plainly or through a session key.
#include <cstring>
#include <vector>

#include "skf/commands/cmd_app_file.h"
#include "skf/exports/export_support.h"
#include "skf/exports/name_list.h"
#include "skf/exports/token_api.h"
#include "skf/frame/byte_order.h"
#include "skf/frame/export_lock.h"
#include "skf/frame/status_word.h"

using namespace skf;

namespace {

// The name must be shorter than this, so 31 characters pass and 32 are refused; the 32-byte name
// field of the create record then keeps at least one zero after the name.
constexpr size_t kFileNameLimit = 32;
constexpr uint32_t kFileSizeLimit = 0xFFFF;
// 32 bytes of name, 4 of size and 4 for each of the two rights words.
constexpr uint32_t kFileRecordSize = 44;
constexpr uint32_t kFileListArea = 2048;
constexpr ULONG kSetInfoSize = 4;
// Room for the padding an enciphered round may add to the bytes asked.
constexpr ULONG kCipherSlack = 32;

// The commands carry a 16-bit offset: a span whose offset or end lies beyond it cannot be sent.
constexpr uint64_t kOffsetSpan = 0x10000;

// The offset is tested alone first, so 0x10000 is refused even with size 0. The sum is taken in 64
// bits so that a huge size cannot wrap into range. Offset 0xFFF0 with size 0x10 ends exactly at
// 0x10000 and passes; size 0x11 is refused.
bool span_too_long(ULONG offset, ULONG size) {
    return offset >= kOffsetSpan || uint64_t{offset} + size > kOffsetSpan;
}

bool name_too_long(const char* name) { return std::strlen(name) >= kFileNameLimit; }

// Never 0, because the read and write loops advance by this amount and would not end otherwise.
ULONG plain_round() { return command_chunk_size > 0 ? static_cast<ULONG>(command_chunk_size) : 1; }

// Half a plain round, but at least 1: a chunk size of 1 would halve to 0, and the loops that run
// while a whole round remains would then never finish.
ULONG cipher_round() {
    ULONG half = plain_round() / 2;
    return half ? half : 1;
}

void store_le32(uint32_t value, uint8_t* dest) {
    for (int i = 0; i < 4; ++i) dest[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Length test of the two reads: a short output gets the size wanted and SAR_BUFFER_TOO_SMALL.
bool output_too_small(ULONG wanted, ULONG* out_length, ULONG* result) {
    // The wanted length is stored on both paths. The reads replace it with the bytes really
    // delivered once their last round has succeeded.
    if (*out_length < wanted) {
        *out_length = wanted;
        *result = SAR_BUFFER_TOO_SMALL;
        return true;
    }
    *out_length = wanted;
    return false;
}

// One enciphered round into a private buffer; at most the space left in the caller's buffer is
// kept, so a round that answers more than was asked cannot overrun it.
uint32_t crypt_read_round(gm_sc_dev* dev, gm_sc_app* app, gm_sc_cont* cont, gm_sc_key* key, const char* name,
                          ULONG offset, ULONG asked, ULONG last, BYTE* out, ULONG space, ULONG* got) {
    // The slack lets the answer be longer than the bytes asked without touching the caller's
    // buffer, whose free space may be smaller.
    std::vector<BYTE> round(asked + kCipherSlack);
    ULONG length = static_cast<ULONG>(round.size());
    int32_t rc = cmd_CryptReadFile(dev->transport, app->app_id, cont->cont_id, key->key_id, offset, asked, name, last,
                                   round.data(), &length);
    if (rc != 0) return command_result(rc);
    *got = length;
    // The caller is told the full answer length through got, even when fewer bytes are kept, so it
    // must cap that value itself before moving its position.
    const ULONG kept = length < space ? length : space;
    if (kept) std::memcpy(out, round.data(), kept);
    return SAR_OK;
}

}  // namespace

// Builds the 44-byte record locally and sends it in one command. The handle is checked before the
// arguments, so a bad handle wins over a bad name, size or rights value.
SUITE_EXPORT ULONG SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize, ULONG ulReadRights,
                                  ULONG ulWriteRights) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    if (szFileName == nullptr) return SAR_INVALIDPARAMERR;
    if (name_too_long(szFileName)) return SAR_NAMELENERR;
    if (ulFileSize > kFileSizeLimit) return SAR_INDATALENERR;
    if (!is_valid_rights(ulReadRights) || !is_valid_rights(ulWriteRights)) return SAR_INVALIDPARAMERR;
    // Starts as zeros because the name is copied without its terminator; the rest of the name
    // field serves as padding.
    uint8_t record[kFileRecordSize] = {};
    std::memcpy(record, szFileName, std::strlen(szFileName));
    // The byte orders differ within one record: the size is big-endian, the rights are
    // little-endian. Size 0x1234 is stored as 00 00 12 34, a rights value of 0x10 as 10 00 00 00.
    store_be32(ulFileSize, record + 32);
    store_le32(ulReadRights, record + 36);
    store_le32(ulWriteRights, record + 40);
    return command_result(cmd_CreateFile(dev->transport, app->app_id, record, sizeof(record)));
}

SUITE_EXPORT ULONG SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    if (szFileName == nullptr) return SAR_INVALIDPARAMERR;
    return command_result(cmd_DeleteFile(dev->transport, app->app_id, szFileName));
}

// The lock is held for the whole helper call, which receives the handle and the caller's two
// pointers without any test here.
SUITE_EXPORT ULONG SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    return answer_application_list(hApplication, kFileListArea, kFileListArea, cmd_EnumFiles, szFileList, pulSize);
}

// A null pFileInfo is accepted: the command still runs and only its result is returned.
SUITE_EXPORT ULONG SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE* pFileInfo) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    if (szFileName == nullptr || name_too_long(szFileName)) return SAR_INVALIDPARAMERR;
    // The answers go to locals first, so the caller's structure stays untouched when the command
    // fails.
    ULONG size = 0, read_rights = 0, write_rights = 0;
    int32_t rc = cmd_GetFileInfo(dev->transport, app->app_id, szFileName, &size, &read_rights, &write_rights);
    if (rc != 0) return command_result(rc);
    if (pFileInfo) {
        // The copy below leaves out the terminating zero, so the field is cleared first. The name
        // is the caller's own text, not one returned by the token.
        std::memset(pFileInfo->FileName, 0, sizeof(pFileInfo->FileName));
        std::memcpy(pFileInfo->FileName, szFileName, std::strlen(szFileName));
        pFileInfo->FileSize = size;
        pFileInfo->ReadRights = read_rights;
        pFileInfo->WriteRights = write_rights;
    }
    return SAR_OK;
}

// Reads in plain rounds until the size is reached or a round comes back short. With a round of
// 200, a request for 500 asks for 200, 200 and 100; if the second round yields only 50, the loop
// stops and the length is 250.
SUITE_EXPORT ULONG SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize,
                                BYTE* pbOutData, ULONG* pulOutLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    if (szFileName == nullptr || pulOutLen == nullptr || (pbOutData == nullptr && ulSize != 0))
        return SAR_INVALIDPARAMERR;
    if (span_too_long(ulOffset, ulSize)) return SAR_INDATALENERR;
    ULONG result = SAR_OK;
    if (output_too_small(ulSize, pulOutLen, &result)) return result;
    const ULONG round = plain_round();
    ULONG done = 0, offset = ulOffset;
    bool ended = false;
    // Size 0 sends no command and answers SAR_OK with length 0.
    while (!ended && done < ulSize) {
        const ULONG asked = ulSize - done < round ? ulSize - done : round;
        ULONG got = asked;
        int32_t rc = cmd_ReadFile(dev->transport, app->app_id, offset, asked, szFileName, pbOutData + done, &got);
        // A failing round ends the call with its error, though earlier rounds may already have
        // filled part of the output.
        if (rc != 0) return command_result(rc);
        // Both positions move by the bytes received, not by those asked, so the data stay
        // contiguous.
        done += got;
        offset += got;
        ended = got < asked;  // the file has ended
    }
    *pulOutLen = done;
    return SAR_OK;
}

// Writes round by round. When a round fails, the earlier ones have already been sent, nothing is
// sent to undo them, and the caller is not told how far the write came.
SUITE_EXPORT ULONG SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE* pbData,
                                 ULONG ulSize) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    if (szFileName == nullptr || (pbData == nullptr && ulSize != 0)) return SAR_INVALIDPARAMERR;
    if (span_too_long(ulOffset, ulSize)) return SAR_INDATALENERR;
    const ULONG round = plain_round();
    for (ULONG done = 0; done < ulSize;) {
        const ULONG piece = ulSize - done < round ? ulSize - done : round;
        int32_t rc = cmd_WriteFile(dev->transport, app->app_id, ulOffset + done, szFileName, pbData + done, piece);
        if (rc != 0) return command_result(rc);
        done += piece;
    }
    return SAR_OK;
}

// There is no length parameter: the command is told that pbInfo holds 4 bytes, so the caller must
// supply that many.
SUITE_EXPORT ULONG SKF_SetFileInfo(HAPPLICATION hApplication, LPSTR szFileName, BYTE* pbInfo) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    if (szFileName == nullptr || name_too_long(szFileName) || pbInfo == nullptr) return SAR_INVALIDPARAMERR;
    return command_result(cmd_SetFileInfo(dev->transport, app->app_id, szFileName, pbInfo, kSetInfoSize));
}

// Sends whole rounds with the last flag 0, then one closing round with the flag 1. With a round of
// 100, size 250 asks for 100, 100 and a closing 50; size 200 asks for 100, 100 and a closing 0.
SUITE_EXPORT ULONG SKF_EncryptReadFile(HANDLE hKey, LPSTR szFileName, ULONG ulOffset, ULONG ulSize, BYTE* pbOutData,
                                       ULONG* pulOutLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = nullptr;
    gm_sc_cont* cont = nullptr;
    gm_sc_key* key = lookup_session_key(hKey, &dev, &app, &cont);
    if (key == nullptr) return SAR_INVALIDHANDLEERR;
    if (szFileName == nullptr || pulOutLen == nullptr || (pbOutData == nullptr && ulSize != 0))
        return SAR_INVALIDPARAMERR;
    if (span_too_long(ulOffset, ulSize)) return SAR_INDATALENERR;
    ULONG result = SAR_OK;
    if (output_too_small(ulSize, pulOutLen, &result)) return result;
    const ULONG round = cipher_round();
    ULONG remaining = ulSize, offset = ulOffset, done = 0;
    while (remaining >= round) {
        ULONG got = 0;
        result = crypt_read_round(dev, app, cont, key, szFileName, offset, round, 0, pbOutData + done, ulSize - done,
                                  &got);
        if (result != SAR_OK) return result;
        // Counts only the bytes that were kept, so done cannot pass ulSize and the unsigned space
        // left cannot wrap.
        got = got < ulSize - done ? got : ulSize - done;
        done += got;
        offset += got;
        // A short round ends the loop early. The closing command still follows, asking for one
        // whole round at the offset reached.
        if (got < round) {
            remaining = round;
            break;
        }
        remaining -= round;
    }
    ULONG got = 0;
    result = crypt_read_round(dev, app, cont, key, szFileName, offset, remaining, 1, pbOutData + done, ulSize - done,
                              &got);
    if (result != SAR_OK) return result;
    done += got < ulSize - done ? got : ulSize - done;
    *pulOutLen = done;
    return SAR_OK;
}

// Mirrors the enciphered read: whole rounds with the flag 0, then a closing command with the flag
// 1, all through the session key found by the handle.
SUITE_EXPORT ULONG SKF_EncryptWriteFile(HANDLE hKey, LPSTR szFileName, ULONG ulOffset, BYTE* pbData, ULONG ulSize) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = nullptr;
    gm_sc_cont* cont = nullptr;
    gm_sc_key* key = lookup_session_key(hKey, &dev, &app, &cont);
    if (key == nullptr) return SAR_INVALIDHANDLEERR;
    if (szFileName == nullptr || (pbData == nullptr && ulSize != 0)) return SAR_INVALIDPARAMERR;
    if (span_too_long(ulOffset, ulSize)) return SAR_INDATALENERR;
    const ULONG round = cipher_round();
    ULONG done = 0;
    // The subtraction cannot wrap, since done grows by a round only while at least that much is
    // left.
    for (; ulSize - done >= round; done += round) {
        int32_t rc = cmd_CryptWriteFile(dev->transport, app->app_id, cont->cont_id, key->key_id, ulOffset + done,
                                        szFileName, pbData + done, round, 0);
        if (rc != 0) return command_result(rc);
    }
    // Sent even when nothing is left, because it alone carries the last flag; its piece is 0 to
    // round - 1 bytes. A null pbData gets this far only with size 0, and no offset is added to it.
    return command_result(cmd_CryptWriteFile(dev->transport, app->app_id, cont->cont_id, key->key_id, ulOffset + done,
                                             szFileName, pbData ? pbData + done : nullptr, ulSize - done, 1));
}
