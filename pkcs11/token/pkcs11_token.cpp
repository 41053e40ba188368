/*
 * Keeps one token's connection, application and cached PKCS#11 information in step with the
 * device. Work starts with a connect on demand, which marks the information stale and the change
 * counter unread. Opening an application then reads that counter once per connection. A refresh
 * reads the device record first and opens the application on the way to the flags, so its PIN
 * length query relies on the handle opened there. Closing goes the other way: objects,
 * application, device.
 */
#include "pkcs11/token/pkcs11_token.h"

#include <cstring>
#include <vector>

#include "pkcs11/containers/pkcs11_container_manager.h"
#include "pkcs11/frame/handle_counter.h"
#include "pkcs11/frame/library_settings.h"
#include "pkcs11/token/core_calls.h"

namespace pkcs11 {
namespace {

constexpr ULONG kListBuffer = 1024;
constexpr ULONG kRawSerialBuffer = 128;
constexpr ULONG kFingerRecord = 10;
constexpr CK_FLAGS kInitialFlags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_DUAL_CRYPTO_OPERATIONS;
constexpr size_t kLabelLimit = 31;  // the core keeps the terminator in the 32-byte field

// A field of the device information (NUL-padded) as a blank-padded PKCS#11 text field.
void copy_field(unsigned char* out, size_t size, const char* field, size_t field_size) {
    // The shorter of the two sizes bounds the scan, so a field without a terminator is not read
    // past its end. A 32-byte field going into a 16-byte one gives at most its first 16
    // characters.
    std::string text(field, strnlen(field, field_size < size ? field_size : size));
    pad_copy(out, size, text.c_str(), ' ');
}

}  // namespace

// The device name is cut to 255 characters. The values set here stand until refresh_info reads the
// device's own.
pkcs11_token::pkcs11_token(const std::string& device_name)
    : device_name_(device_name.substr(0, kDeviceNameSize - 1)), instance_(next_handle()) {
    std::memset(&info, 0, sizeof(info));
    pad_copy(info.label, sizeof(info.label), "Brio(PCSC)", ' ');
    pad_copy(info.manufacturerID, sizeof(info.manufacturerID), "Runmoor", ' ');
    pad_copy(info.model, sizeof(info.model), "Brio(PCSC)", ' ');
    pad_copy(info.serialNumber, sizeof(info.serialNumber), "", ' ');
    info.flags = kInitialFlags;
    info.ulMaxPinLen = 16;
    info.ulMinPinLen = 4;
    info.ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    info.ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info.ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info.ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info.hardwareVersion = {1, 0};
    info.firmwareVersion = {1, 0};
    containers = std::make_unique<pkcs11_container_manager>();
}

pkcs11_token::~pkcs11_token() = default;

void pkcs11_token::connect_if_needed() {
    if (device_ != nullptr) return;
    DEVHANDLE device = nullptr;
    if (skf::connect_dev(device_name_.c_str(), &device) == SAR_OK && device != nullptr) {
        device_ = device;
        // Information read over an earlier connection may describe another state of the token, so
        // it is not reused.
        info_current_ = false;
        counter_pending_ = true;
    }
}

void pkcs11_token::set_application(HAPPLICATION application, const char* name) {
    application_ = application;
    // Zeroing first and copying at most 63 characters keeps the name terminated whatever its
    // length.
    std::memset(app_name_, 0, sizeof(app_name_));
    std::strncpy(app_name_, name, sizeof(app_name_) - 1);
}

void pkcs11_token::drop_application() {
    if (application_) SKF_CloseApplication(application_);
    application_ = nullptr;
}

CK_RV pkcs11_token::open_application() {
    if (application_ != nullptr) return CKR_OK;
    connect_if_needed();
    // The core is told of 1024 bytes only; the extra zero byte ends the last name even when the
    // list fills them all.
    std::vector<char> list(kListBuffer + 1, '\0');
    ULONG length = kListBuffer;
    ULONG rc = SKF_EnumApplication(device_, list.data(), &length);
    if (rc != SAR_OK) return rc;
    if (length == 0 || list[0] == '\0') return CKR_TOKEN_NOT_RECOGNIZED;
    // The first name is the fallback. With A, B and C listed, a configured name of B opens B, and
    // a configured name of D opens A.
    const char* chosen = list.data();
    for (const char* name = list.data(); *name && name < list.data() + kListBuffer; name += std::strlen(name) + 1)
        if (std::strcmp(name, pkcs11::application_name()) == 0) chosen = name;
    connect_if_needed();
    HAPPLICATION application = nullptr;
    rc = SKF_OpenApplication(device_, const_cast<char*>(chosen), &application);
    if (rc != SAR_OK) return rc;
    set_application(application, chosen);
    VLF_SetApplicationExtAtttr(application_, 0x80002001);
    // Opening the application again on the same connection leaves the counter as it is; only a new
    // connect sets the mark again.
    if (counter_pending_) {
        counter_pending_ = false;
        counter.synchronise(application_);
    }
    return CKR_OK;
}

void pkcs11_token::forget_objects() {
    objects.clear();
    containers->clear();
    loaded = loaded_marks{};
}

CK_RV pkcs11_token::close() {
    if (device_ == nullptr) return CKR_OK;
    forget_objects();
    drop_application();
    // On failure the device handle is kept, so a later close tries the disconnect again; objects
    // and application are already gone by then.
    if (skf::disconnect_dev(device_) != SAR_OK) return CKR_DEVICE_ERROR;
    device_ = nullptr;
    info_current_ = false;
    return CKR_OK;
}

bool pkcs11_token::alive() {
    if (device_ == nullptr) return true;
    // The serial number is thrown away: only whether the core can still read it counts.
    BYTE serial[kRawSerialBuffer];
    ULONG length = kRawSerialBuffer;
    return VLF_GetRawHWSN(device_, serial, &length) == SAR_OK;
}

// Any other failure, such as a lost device, still answers true, so an error never makes a token
// look blank.
bool pkcs11_token::formatted() { return open_application() != CKR_TOKEN_NOT_RECOGNIZED; }

void pkcs11_token::set_flag(CK_FLAGS flag, bool on) {
    if (on)
        info.flags |= flag;
    else
        info.flags &= ~flag;
}

CK_RV pkcs11_token::refresh_info() {
    // Even current information costs one serial number read, which shows that the token still
    // answers.
    if (info_current_ && alive()) return CKR_OK;
    connect_if_needed();
    // One read of the device record gives the information and the capabilities the flags need.
    DEVINFO dev{};
    ULONG caps = 0, caps2 = 0;
    ULONG rc = VLF_GetDeviceCaps(device_, &dev, &caps, &caps2);
    if (rc != SAR_OK) return rc;
    copy_field(info.label, sizeof(info.label), dev.Label, sizeof(dev.Label));
    copy_field(info.manufacturerID, sizeof(info.manufacturerID), dev.Manufacturer, sizeof(dev.Manufacturer));
    copy_field(info.serialNumber, sizeof(info.serialNumber), dev.SerialNumber, sizeof(dev.SerialNumber));
    info.hardwareVersion = {dev.HWVersion.major, dev.HWVersion.minor};
    info.firmwareVersion = {dev.FirmwareVersion.major, dev.FirmwareVersion.minor};
    // The device gives one figure for its space, so public and private memory repeat it; adding
    // the two would count it twice.
    info.ulTotalPublicMemory = info.ulTotalPrivateMemory = dev.TotalSpace;
    info.ulFreePublicMemory = info.ulFreePrivateMemory = dev.FreeSpace;
    // Flags that could not be read are read again next time, never kept as current.
    const CK_RV flags = refresh_flags(caps2);
    if (flags != CKR_OK) return flags;
    // This flag is set only after refresh_flags has opened the application, so the handle is valid
    // here.
    if (info.flags & CKF_TOKEN_INITIALIZED) {
        BYTE min_len = 0, max_len = 0, b2 = 0, b3 = 0;
        ULONG state = 0;
        rc = SKF_GetApplicationInfoEx(application_, &min_len, &max_len, &b2, &b3, &state);
        if (rc != SAR_OK) return rc;
        // Bytes that form no length range are not PIN lengths: the defaults stay.
        if (min_len > 0 && min_len <= max_len) {
            // A range of 6 to 16 is taken over; 0 to 16 or 8 to 4 is not.
            info.ulMinPinLen = min_len;
            info.ulMaxPinLen = max_len;
        }
    }
    // Set only after every read above has worked, so stale information stays stale when a refresh
    // fails halfway.
    info_current_ = true;
    return CKR_OK;
}

CK_RV pkcs11_token::refresh_pin_flags(ULONG pin_type, CK_FLAGS low, CK_FLAGS final_try, CK_FLAGS locked,
                                      CK_FLAGS to_change) {
    ULONG maximum = 0, remaining = 0;
    BOOL is_default = FALSE;
    if (SKF_GetPINInfo(application_, pin_type, &maximum, &remaining, &is_default) != SAR_OK) return CKR_DEVICE_ERROR;
    // With a maximum of 10, 10 tries left set none of the three count flags, 3 set low, 1 sets low
    // and final try, and 0 sets low and locked.
    set_flag(low, remaining < maximum);
    set_flag(final_try, remaining == 1);
    set_flag(locked, remaining == 0);
    set_flag(to_change, is_default != FALSE);
    return CKR_OK;
}

CK_RV pkcs11_token::refresh_flags(ULONG caps2) {
    // Only a listing that shows no application makes the token unformatted; a failed one decides nothing.
    const CK_RV opened = open_application();
    if (opened == CKR_TOKEN_NOT_RECOGNIZED) {
        set_flag(CKF_TOKEN_INITIALIZED, false);
        return CKR_OK;
    }
    if (opened != CKR_OK) return opened;
    set_flag(CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED, true);
    CK_RV rv = refresh_pin_flags(USER_TYPE, CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_LOCKED,
                                 CKF_USER_PIN_TO_BE_CHANGED);
    if (rv != CKR_OK) return rv;
    rv = refresh_pin_flags(ADMIN_TYPE, CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_FINAL_TRY, CKF_SO_PIN_LOCKED,
                           CKF_SO_PIN_TO_BE_CHANGED);
    if (rv != CKR_OK) return rv;
    // Cleared first, so that a token without the capability, or a failed finger query, does not
    // keep the flag from an earlier refresh.
    set_flag(CKF_PROTECTED_AUTHENTICATION_PATH, false);
    if (caps2 & 0x2) {
        ULONG n0 = 0, n1 = 0, n2 = 0, n3 = 0;
        BYTE data[kFingerRecord] = {};
        ULONG length = kFingerRecord;
        if (SKF_GetFingerInfo(application_, USER_TYPE, &n0, &n1, &n2, &n3, data, &length) == SAR_OK && n0 == 1) {
            bool enrolled = false;
            // One non-zero byte among the ten is enough to count as enrolled.
            for (BYTE b : data) enrolled = enrolled || b != 0;
            set_flag(CKF_PROTECTED_AUTHENTICATION_PATH, enrolled);
        }
    }
    return CKR_OK;
}

CK_RV pkcs11_token::logout_effect() {
    // The local state goes first, so this process counts as logged out even when uncount_login
    // then fails. The public data mark stays, while private data and containers have to be loaded
    // again.
    login = kLoginNobody;
    objects.forget_at_logout();
    loaded.private_data = false;
    loaded.containers = false;
    return uncount_login();
}

CK_RV pkcs11_token::uncount_login() {
    if (application_ == nullptr) return CKR_OK;
    // Only these two results are passed on as errors; every other one lets the logout finish with
    // CKR_OK.
    switch (skf::logout_application(application_)) {
        case SAR_FAIL: return CKR_FUNCTION_FAILED;
        case SAR_TIMEOUTERR: return CKR_DEVICE_ERROR;
        default: return CKR_OK;
    }
}

// The null check comes first, so the core is not asked about an application that is not open.
bool pkcs11_token::login_counted() { return application_ != nullptr && skf::application_login_counted(application_); }

CK_RV pkcs11_token::set_label(const char* label) {
    // A null label becomes an empty one. The cut to 31 comes before the trimming, so a blank left
    // at the end by the cut is dropped too.
    std::string text(label ? label : "", label ? strnlen(label, kLabelLimit) : 0);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // Marked before the write, so the next refresh reads the label from the token whether or not
    // the write worked.
    info_current_ = false;
    connect_if_needed();
    return skf::set_label(device_, text.c_str());
}

}  // namespace pkcs11
