/*
 * Builds the 166-byte format record and turns a token into one with a fresh application, PINs and
 * label. init_token checks the caller's SO PIN, fills a default record, overrides its label and SO
 * PIN, and hands it to format_token, which validates the PINs before it touches the device. From
 * there the order is fixed: read the OEM block, format unless the token is blank, authenticate to
 * the device, create the application, write the OEM block back and create the change counter. The
 * new application handle is kept in the token, and init_token's last steps depend on it.
 */
#include "pkcs11/token/token_format.h"

#include <cstring>
#include <string>

#include "pkcs11/frame/library_settings.h"
#include "pkcs11/token/core_calls.h"
#include "skf/crypto/sm4.h"
#include "skf/exports/format_settings.h"

namespace pkcs11 {
namespace {

using L = format_record_layout;
constexpr ULONG kOemSize = 256;
constexpr ULONG kDevAuthAlg = 0x401;  // SGD_SM4_ECB
constexpr ULONG kDevKeyLength = 16;
// Try limits for the device format itself. The application's PINs take theirs from the record's
// retry bytes instead.
constexpr ULONG kFormatRetries = 8;
constexpr ULONG kCreateFileRights = 0xFF;
constexpr size_t kVerifyBuffer = 64;

// Clears the whole field first, so no tail of an earlier text survives: a 10-byte label leaves 22
// zero bytes. A text of 32 bytes or more fills the field and leaves no terminator, which is why
// readers go through field_text or strnlen.
void put_text(unsigned char* record, size_t offset, const char* text, size_t length) {
    std::memset(record + offset, 0, L::kTextField);
    std::memcpy(record + offset, text, length < L::kTextField ? length : L::kTextField);
}

// A text field of the record: its bytes up to a NUL, at most 32.
std::string field_text(const unsigned char* record, size_t offset) {
    const char* field = reinterpret_cast<const char*>(record + offset);
    return std::string(field, strnlen(field, L::kTextField));
}

// Both bounds are inclusive: with 4 and 16, lengths 4 and 16 pass while 3 and 17 fail.
bool within(size_t length, unsigned char low, unsigned char high) { return length >= low && length <= high; }

void set_info_text(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), text.size() < size ? text.size() : size);
}

// Proves the library to the token with the core's device-authentication key.
ULONG device_authentication(pkcs11_token& token, const uint8_t key[kDevKeyLength]) {
    token.connect_if_needed();
    // Only the first 8 bytes are random; the other 8 stay zero to fill one 16-byte SM4 block. The
    // device gets that block encrypted under the key as the answer.
    uint8_t block[16] = {};
    ULONG rc = skf::gen_random(token.device(), block, 8);
    if (rc != SAR_OK) return rc;
    skf::sm4_context ctx;
    skf::sm4_setkey_enc(&ctx, key);
    uint8_t answer[16];
    skf::sm4_crypt_block(&ctx, block, answer);
    std::memset(&ctx, 0, sizeof(ctx));
    return SKF_DevAuth(token.device(), answer, sizeof(answer));
}

// Starts from the device's current DEVINFO, so the fields not replaced here go back unchanged;
// only the three texts and the authentication algorithm are set.
ULONG format_device(pkcs11_token& token, const unsigned char* record, uint8_t key[skf::kDevAuthKeyField]) {
    DEVINFO info{};
    ULONG rc = skf::get_dev_info(token.device(), &info);
    if (rc != SAR_OK) return rc;
    set_info_text(info.Manufacturer, sizeof(info.Manufacturer), field_text(record, L::kManufacturer));
    set_info_text(info.Issuer, sizeof(info.Issuer), field_text(record, L::kIssuer));
    set_info_text(info.Label, sizeof(info.Label), field_text(record, L::kLabel));
    info.DevAuthAlgId = kDevAuthAlg;
    return VLF_FormatDev(token.device(), &info, key, kDevKeyLength, kFormatRetries, kFormatRetries, 0);
}

}  // namespace

void default_format_record(unsigned char record[L::kSize]) {
    std::memset(record, 0, L::kSize);
    put_text(record, L::kLabel, "Brio(PCSC)", 10);
    put_text(record, L::kManufacturer, "Runmoor", 7);
    put_text(record, L::kIssuer, "Runmoor", 7);
    const char* so = default_so_pin();
    const char* user = default_user_pin();
    // The limit of 31 keeps at least one zero byte behind the PIN, as format_token demands.
    put_text(record, L::kSoPin, so, strnlen(so, L::kTextField - 1));
    put_text(record, L::kUserPin, user, strnlen(user, L::kTextField - 1));
    record[L::kUserRetries] = 10;
    record[L::kSoRetries] = 10;
    record[L::kUserMin] = 4;
    record[L::kUserMax] = 16;
    record[L::kSoMin] = 4;
    record[L::kSoMax] = 16;
}

// Both PINs are checked against the record's own limits before anything is dropped or erased, so a
// bad record leaves the token as it was. A failure after the format has run is returned without
// any rollback.
CK_RV format_token(pkcs11_token& token, const unsigned char* record) {
    // A PIN must end inside its field: one that fills all 32 bytes has no terminator.
    const size_t so_length = strnlen(reinterpret_cast<const char*>(record + L::kSoPin), L::kTextField);
    const size_t user_length = strnlen(reinterpret_cast<const char*>(record + L::kUserPin), L::kTextField);
    if (so_length >= L::kTextField || user_length >= L::kTextField) return CKR_PIN_LEN_RANGE;
    // An empty PIN has length 0 and fails a minimum of 4, so with the default limits init_token
    // cannot create an application without an SO PIN.
    if (!within(so_length, record[L::kSoMin], record[L::kSoMax]) ||
        !within(user_length, record[L::kUserMin], record[L::kUserMax]))
        return CKR_PIN_LEN_RANGE;
    token.forget_objects();
    token.drop_application();
    token.connect_if_needed();
    // The OEM block is read before the format and written back after it, so its bytes outlast the
    // format except for the one changed below.
    BYTE oem[kOemSize] = {};
    ULONG oem_length = kOemSize;
    ULONG rc = VLF_ReadOemInfo(token.device(), 0, kOemSize, oem, &oem_length);
    if (rc != SAR_OK) return rc;
    uint8_t key[skf::kDevAuthKeyField];
    skf::default_dev_auth_key(key);
    CK_RV opened = token.open_application();
    // CKR_TOKEN_NOT_RECOGNIZED marks a blank token, which skips the format. With any other result
    // the application is dropped first, since formatting makes its handle meaningless.
    if (opened != CKR_TOKEN_NOT_RECOGNIZED) {
        token.drop_application();
        rc = format_device(token, record, key);
        if (rc != SAR_OK) return rc;
    }
    // Creating an application needs the device's authentication, so this has to come after the
    // format and before SKF_CreateApplicationEx.
    rc = device_authentication(token, key);
    std::memset(key, 0, sizeof(key));
    if (rc != SAR_OK) return rc;
    // A token that already has an application name keeps it; the library's name serves only when
    // that is empty.
    std::string name = token.application_name()[0] ? token.application_name() : application_name();
    std::string so_pin = field_text(record, L::kSoPin), user_pin = field_text(record, L::kUserPin);
    HAPPLICATION application = nullptr;
    rc = SKF_CreateApplicationEx(token.device(), &name[0], &so_pin[0], record[L::kSoRetries], &user_pin[0],
                                 record[L::kUserRetries], kCreateFileRights, record[L::kUserMin],
                                 record[L::kUserMax], record[L::kSoMin], record[L::kSoMax], &application);
    if (rc != SAR_OK) return rc;
    // From here token.application() is the new application, which init_token's second PIN check
    // uses.
    token.set_application(application, name.c_str());
    SKF_CleanAllFingers(token.device());
    SKF_InitializeFinger(application, 10, 10, 1, 1);
    // Byte 1 records whether the user PIN has been initialised: 0 here, and 1 once token_init_pin
    // has run.
    oem[1] = 0;
    rc = VLF_WriteOemInfo(token.device(), 0, kOemSize, oem);
    if (rc != SAR_OK) return rc;
    token.set_flag(CKF_TOKEN_INITIALIZED, true);
    token.mark_info_stale();
    // The counter belongs to the new application; token_objects.cpp compares and raises it to
    // notice changes to stored objects.
    return token.counter.create(application);
}

// A PIN of 17 to 31 bytes passes the field check here but is refused by format_token, because the
// default record allows at most 16.
CK_RV init_token(pkcs11_token& token, const CK_UTF8CHAR* pin, CK_ULONG length, const CK_UTF8CHAR* label) {
    if (token.info.ulSessionCount > 0) return CKR_SESSION_EXISTS;
    if (pin == nullptr && length > 0) return CKR_ARGUMENTS_BAD;
    // The PIN goes into a 32-byte field of the record and must keep its terminator there.
    if (length >= L::kTextField) return CKR_PIN_LEN_RANGE;
    std::string so_pin(kVerifyBuffer, '\0');
    if (length) std::memcpy(&so_pin[0], pin, length);
    // A formatted token must accept the SO PIN before anything is erased. A blank one has no PIN
    // to compare, so the given PIN simply becomes its SO PIN.
    if (token.formatted()) {
        ULONG retries = 0;
        token.open_application();
        if (SKF_VerifyPIN(token.application(), ADMIN_TYPE, &so_pin[0], &retries) != SAR_OK) return CKR_PIN_INCORRECT;
    }
    unsigned char record[L::kSize];
    default_format_record(record);
    const char* label_text = reinterpret_cast<const char*>(label);
    // A PKCS#11 label is 32 bytes and need not be terminated, so the scan stops at 32. A null
    // label gives an empty field in place of the default label.
    std::string label_field = label ? std::string(label_text, strnlen(label_text, L::kTextField)) : "";
    put_text(record, L::kLabel, label_field.data(), label_field.size());
    // The user PIN is not overridden and stays at the library's default.
    put_text(record, L::kSoPin, so_pin.data(), length);
    CK_RV rv = format_token(token, record);
    if (rv != CKR_OK) return rv;
    ULONG retries = 0;
    // The application is new, so the earlier verification no longer counts; the SO proves the PIN
    // again before the label is written.
    ULONG rc = SKF_VerifyPIN(token.application(), ADMIN_TYPE, &so_pin[0], &retries);
    if (rc != SAR_OK) return rc;
    return token.set_label(label_field.c_str());
}

}  // namespace pkcs11
