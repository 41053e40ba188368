/*
 * Implements BSTR strings on malloc blocks. Each pointer handed out lies just past a length
 * prefix, so the size and free functions step back by that prefix, and a BSTR must never be passed
 * to free directly.
 */
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/oleauto.h"

namespace {

// [4-byte byte length][characters][two zero bytes]; the BSTR points at the characters.
BSTR Allocate(const void* data, size_t bytes) {
  // The byte count has to fit the DWORD prefix with room for the extras.
  if (bytes > std::numeric_limits<DWORD>::max() - sizeof(DWORD) - sizeof(OLECHAR)) return nullptr;
  // For "ab" this is 4 + 4 + 2 + 1 = 11 bytes. The extra byte matters for odd byte lengths: it
  // completes a whole zero character after the last, half-filled one.
  auto* block = static_cast<BYTE*>(std::malloc(sizeof(DWORD) + bytes + sizeof(OLECHAR) + 1));
  if (!block) return nullptr;
  DWORD length = static_cast<DWORD>(bytes);
  std::memcpy(block, &length, sizeof length);
  if (data) std::memcpy(block + sizeof(DWORD), data, bytes);
  else std::memset(block + sizeof(DWORD), 0, bytes);
  std::memset(block + sizeof(DWORD) + bytes, 0, sizeof(OLECHAR) + 1);
  return reinterpret_cast<BSTR>(block + sizeof(DWORD));
}

size_t Length(const OLECHAR* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  return Allocate(psz, Length(psz) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  return Allocate(strIn, static_cast<size_t>(ui) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return Allocate(psz, len); }

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (!pbstr) return FALSE;
  // The copy is made before the old string is freed, so psz may point into the old string, and a
  // failed allocation leaves *pbstr as it was.
  BSTR copy = SysAllocString(psz);
  if (psz && !copy) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = copy;
  return TRUE;
}

void SysFreeString(BSTR bstrString) {
  if (bstrString) std::free(reinterpret_cast<BYTE*>(bstrString) - sizeof(DWORD));
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  DWORD length = 0;
  std::memcpy(&length, reinterpret_cast<const BYTE*>(bstr) - sizeof(DWORD), sizeof length);
  return length;
}

// An odd byte length rounds down: 5 bytes count as 2 characters.
UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }
