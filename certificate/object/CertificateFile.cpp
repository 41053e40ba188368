/*
 * Turns a caller's wide path into a host file and brings the whole file into memory, for code that
 * parses or saves certificate data. ReadAll goes through Open, so both report the same file codes,
 * and once the file is open it is closed on every way out. SecureZero stands apart and wipes
 * buffers that held keys or plaintext.
 */
#include "certificate/object/CertificateFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>

#include "certificate/object/ICertificate.h"
#include "platform/codepage.h"
#include "platform/paths.h"

namespace certificate_file {

DWORD Open(LPCWSTR path, const char* mode, FILE** file) {
  std::u16string wide(path);
  std::string host = platform::HostPath(platform::WideToMultiByte(CP_UTF8, wide));
  *file = std::fopen(host.c_str(), mode);
  if (*file) return 0;
  if (errno == ENOENT) return CERTIFICATE_E_FILE_NOT_FOUND;
  if (errno == EACCES) return CERTIFICATE_E_ACCESS_DENIED;
  return CERTIFICATE_E_FILE;
}

DWORD ReadAll(LPCWSTR path, std::vector<BYTE>* bytes) {
  FILE* file = nullptr;
  DWORD result = Open(path, "rb", &file);
  if (result) return result;
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fclose(file);
    return CERTIFICATE_E_FILE;
  }
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  // Covers an empty file, a failed seek (size still -1) and lengths a DWORD cannot hold, so
  // callers may narrow bytes.size() without losing bits.
  if (size <= 0 || static_cast<unsigned long>(size) > 0xFFFFFFFFul) {
    std::fclose(file);
    return CERTIFICATE_E_BAD_DATA;
  }
  try {
    bytes->assign(static_cast<size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    std::fclose(file);
    return CERTIFICATE_E_BAD_DATA;
  }
  size_t read = std::fread(bytes->data(), 1, bytes->size(), file);
  std::fclose(file);
  if (read != bytes->size()) {
    bytes->clear();
    return CERTIFICATE_E_FILE;
  }
  return 0;
}

void SecureZero(void* memory, size_t size) {
  volatile BYTE* p = static_cast<volatile BYTE*>(memory);
  while (size--) *p++ = 0;
}

}  // namespace certificate_file
