// Login, logout and the PIN calls of a token, with the translation of the core's PIN results
// into CKR codes.
#pragma once

#include <cstdint>

#include "pkcs11/frame/ck.h"
#include "pkcs11/sessions/pkcs11_session_mgr.h"
#include "pkcs11/token/pkcs11_token.h"

namespace pkcs11 {

constexpr CK_ULONG kMaxLoginPin = 16;
constexpr uint32_t kFingerPollMs = 200;
constexpr uint32_t kFingerLimitMs = 60000;

// The 12-byte record of M_GetUserInfo.
#pragma pack(push, 1)
struct pkcs11_user_info {
    uint32_t remaining;
    uint32_t maximum;
    uint8_t count_low;
    uint8_t final_try;
    uint8_t locked;
    uint8_t default_pin;
};
#pragma pack(pop)

// The CKR code of a failed PIN verification: 0xA0 while tries are left, 0xA4 for a locked PIN,
// CKR_DEVICE_ERROR for any other failure.
CK_RV pin_failure(ULONG result, ULONG remaining);

CK_RV token_login(pkcs11_token& token, pkcs11_session_mgr& sessions, CK_USER_TYPE user, const CK_UTF8CHAR* pin,
                  CK_ULONG length);
CK_RV token_logout(pkcs11_token& token, pkcs11_session_mgr& sessions, const pkcs11_session& session);
CK_RV token_init_pin(pkcs11_token& token, const CK_UTF8CHAR* pin, CK_ULONG length);
CK_RV token_set_pin(pkcs11_token& token, const pkcs11_session& session, const CK_UTF8CHAR* old_pin,
                    CK_ULONG old_length, const CK_UTF8CHAR* new_pin, CK_ULONG new_length);
CK_RV token_unblock_user_pin(pkcs11_token& token, const CK_UTF8CHAR* so_pin, CK_ULONG so_length,
                             const CK_UTF8CHAR* new_pin, CK_ULONG new_length);
CK_RV token_remote_unblock(pkcs11_token& token, const CK_BYTE* data, CK_ULONG length);
CK_RV token_user_info(pkcs11_token& token, CK_ULONG user, pkcs11_user_info* info);
CK_RV token_force_logout(pkcs11_token& token);

}  // namespace pkcs11
