/*
 * Keeps a locale id for each thread, starting from the fixed id that is also reported as the
 * system and user default.
 */
#include "platform/locale.h"

#include "platform/lasterror.h"

namespace {

constexpr LCID kChinesePrc = 0x0804;

thread_local LCID t_locale = kChinesePrc;

}  // namespace

LCID GetSystemDefaultLCID() { return kChinesePrc; }

LCID GetUserDefaultLCID() { return kChinesePrc; }

LCID GetThreadLocale() { return t_locale; }

BOOL SetThreadLocale(LCID Locale) {
  if (Locale == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The two default markers are replaced before storing, so GetThreadLocale returns a concrete id
  // for them.
  if (Locale == LOCALE_SYSTEM_DEFAULT) Locale = GetSystemDefaultLCID();
  else if (Locale == LOCALE_USER_DEFAULT) Locale = GetUserDefaultLCID();
  t_locale = Locale;
  return TRUE;
}
