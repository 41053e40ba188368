// Command functions of the application, file and container family.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace skf {

class device_base;

constexpr ULONG kOpenApplicationReplySize = 10;
constexpr ULONG kAppExtendedInfoSize = 8;

// count bytes asked and room in out: the reply is tested (longer: 3) and copied before the status
// word is judged (other than 9000: 2). The number of bytes copied is not reported.
int32_t cmd_GenRandom(device_base* device, BYTE* out, ULONG count);
// The same with P1 1: the challenge of a remote-unblock request.
int32_t cmd_GenUnblockChallenge(device_base* device, BYTE* out, ULONG count);

int32_t cmd_CreateApplication(device_base* device, const BYTE* record, ULONG length);
// Name list; 0x6A9E (more follows) is accepted and left in last_status_word.
int32_t cmd_EnumApplication(device_base* device, BYTE* out, ULONG* length);
int32_t cmd_DeleteApplication(device_base* device, const char* name);
int32_t cmd_OpenApplication(device_base* device, const char* name, BYTE* out, ULONG capacity);
int32_t cmd_CloseApplication(device_base* device, ULONG app_id);
int32_t cmd_GetAppExtenedInfo(device_base* device, ULONG app_id, BYTE* out, const ULONG* capacity);

// The container ID from reply bytes 0 and 1 (big-endian).
int32_t cmd_CreateContainer(device_base* device, ULONG app_id, const char* name, ULONG* cont_id);
int32_t cmd_OpenContainer(device_base* device, ULONG app_id, const char* name, ULONG* cont_id);
int32_t cmd_CloseContainer(device_base* device, ULONG app_id, ULONG cont_id);
int32_t cmd_EnumContainers(device_base* device, ULONG app_id, BYTE* out, ULONG* length);
int32_t cmd_DeleteContainer(device_base* device, ULONG app_id, const char* name);
// Byte 0 the container type; bytes 1-4 and 5-8 two big-endian values; bytes 9 and 10 two flags.
int32_t cmd_GetContainerInfo(device_base* device, ULONG app_id, const char* name, ULONG* type, ULONG* value1,
                             ULONG* value2, ULONG* flag1, ULONG* flag2);
// Chained import of the certificate.
int32_t cmd_ImportCertificate(device_base* device, ULONG app_id, ULONG cont_id, ULONG sign_flag, const BYTE* cert,
                              ULONG cert_length);
// In/out with the size reported; accepts 0x6A9E. With skip_prefix set the reply's first 4 bytes
// are dropped from the copy and the length out, while the capacity test takes the whole reply.
int32_t cmd_ExportCertificate(device_base* device, ULONG app_id, ULONG cont_id, ULONG sign_flag, ULONG skip_prefix,
                              BYTE* out, ULONG* length);
int32_t cmd_SetContainerExtInfo(device_base* device, ULONG app_id, ULONG cont_id, ULONG tag, const BYTE* info,
                                ULONG length);
// Asks for *length bytes; the size is reported when the reply does not fit.
int32_t cmd_GetContainerExtInfo(device_base* device, ULONG app_id, ULONG cont_id, ULONG tag, BYTE* out,
                                ULONG* length);

int32_t cmd_CreateFile(device_base* device, ULONG app_id, const BYTE* record, ULONG length);
int32_t cmd_DeleteFile(device_base* device, ULONG app_id, const char* name);
int32_t cmd_EnumFiles(device_base* device, ULONG app_id, BYTE* out, ULONG* length);
// Size (big-endian on the token) in host order; the two rights words as the token sends them.
int32_t cmd_GetFileInfo(device_base* device, ULONG app_id, const char* name, ULONG* size, ULONG* read_rights,
                        ULONG* write_rights);
int32_t cmd_SetFileInfo(device_base* device, ULONG app_id, const char* name, const BYTE* info, ULONG length);
// Asks for `length` bytes. *out_length in: room of out (at least `length` is assumed, 0 may be
// passed); out: the reply length. A reply beyond the room gives 3. Enciphered reads may answer a
// padded last piece longer than asked: pass the real room then.
int32_t cmd_ReadFile(device_base* device, ULONG app_id, ULONG offset, ULONG length, const char* name, BYTE* out,
                     ULONG* out_length);
int32_t cmd_WriteFile(device_base* device, ULONG app_id, ULONG offset, const char* name, const BYTE* data,
                      ULONG count);
int32_t cmd_SetvFSCursor(device_base* device, ULONG position);
int32_t cmd_CryptReadFile(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id, ULONG offset,
                          ULONG length, const char* name, ULONG last_piece, BYTE* out, ULONG* out_length);
int32_t cmd_CryptWriteFile(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id, ULONG offset,
                           const char* name, const BYTE* data, ULONG count, ULONG last_piece);

}  // namespace skf
