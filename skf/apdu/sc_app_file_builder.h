// Builders of the application, file and container commands. Each returns a new command
// object, or null when its input does not fit the command's work buffer (or on no memory).
#pragma once

#include <vector>

#include "skf/apdu/sc_apdu.h"

class sc_app_file_builder {
 public:
  static constexpr size_t APPLICATION_RECORD_SIZE = 80;
  static constexpr size_t APPLICATION_RECORD_EX_SIZE = 84;
  static constexpr size_t FILE_RECORD_SIZE = 44;

  // The application record: name (32, zero-padded), administrator PIN (16, cut), its retry count
  // (BE), user PIN (16, cut), its retry count (BE), create-file rights (LE), 4 zero bytes;
  // with attributes (4 bytes) the 84-byte extended form.
  static std::vector<BYTE> application_record(const char* name, const char* admin_pin,
                                              ULONG admin_retry, const char* user_pin,
                                              ULONG user_retry, ULONG create_rights,
                                              const BYTE* attributes = nullptr);
  // The file record: name (32, zero-padded), size (BE), read and write rights (LE).
  static std::vector<BYTE> file_record(const char* name, ULONG size, ULONG read_rights,
                                       ULONG write_rights);

  static sc_apdu_ptr CreateApplication(const BYTE* record, ULONG length);
  static sc_apdu_ptr EnumApplication();
  static sc_apdu_ptr DeleteApplication(const char* name);
  static sc_apdu_ptr OpenApplication(const char* name);
  static sc_apdu_ptr CloseApplication(ULONG app_id);
  static sc_apdu_ptr GetAppExtenedInfo(ULONG app_id);
  static sc_apdu_ptr CreateFile(ULONG app_id, const BYTE* record, ULONG length);
  static sc_apdu_ptr DeleteFile(ULONG app_id, const char* name);
  static sc_apdu_ptr EnumFiles(ULONG app_id);
  static sc_apdu_ptr GetFileInfo(ULONG app_id, const char* name);
  static sc_apdu_ptr ReadFile(ULONG app_id, ULONG offset, ULONG length, const char* name);
  static sc_apdu_ptr WriteFile(ULONG app_id, ULONG offset, const char* name, const BYTE* data,
                               ULONG count);
  // The file name does not reach the token.
  static sc_apdu_ptr SetFileInfo(ULONG app_id, const char* name, const BYTE* info, ULONG length);
  static sc_apdu_ptr CreateContainer(ULONG app_id, const char* name);
  static sc_apdu_ptr OpenContainer(ULONG app_id, const char* name);
  static sc_apdu_ptr CloseContainer(ULONG app_id, ULONG cont_id);
  static sc_apdu_ptr EnumContainers(ULONG app_id);
  static sc_apdu_ptr DeleteContainer(ULONG app_id, const char* name);
  static sc_apdu_ptr GetContainerInfo(ULONG app_id, const char* name);
  // First command of the certificate chain; the command layer sets the chaining bit.
  static sc_apdu_ptr ImportCertificate(ULONG app_id, ULONG cont_id, ULONG sign_flag,
                                       ULONG cert_length);
  static sc_apdu_ptr ExportCertificate(ULONG app_id, ULONG cont_id, ULONG sign_flag);
  // mode 0: random bytes; 1: remote-unblock request.
  static sc_apdu_ptr GenRandom(ULONG count, ULONG mode);
  static sc_apdu_ptr SetvFSCursor(ULONG position);
  static sc_apdu_ptr GetContainerExtInfo(ULONG app_id, ULONG cont_id, ULONG tag,
                                         ULONG buffer_size);
  static sc_apdu_ptr SetContainerExtInfo(ULONG app_id, ULONG cont_id, ULONG tag,
                                         const BYTE* info, ULONG length);
  static sc_apdu_ptr CryptReadFile(ULONG app_id, ULONG cont_id, ULONG key_id, ULONG offset,
                                   ULONG length, const char* name, ULONG last_piece);
  static sc_apdu_ptr CryptWriteFile(ULONG app_id, ULONG cont_id, ULONG key_id, ULONG offset,
                                    const char* name, const BYTE* data, ULONG count,
                                    ULONG last_piece);
};
