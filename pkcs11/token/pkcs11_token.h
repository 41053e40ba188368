// The model of one connected token: its device connection and token application, the PKCS#11
// token information with its flags, the login state kept in this process, and its objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pkcs11/frame/ck.h"
#include "pkcs11/mechanisms/pkcs11_mechanism_mgr.h"
#include "pkcs11/objects/pkcs11_object_mgr.h"
#include "pkcs11/storage/change_counter.h"
#include "pkcs11/storage/pkcs11_data_object_manager.h"
#include "pkcs11/token/container_store.h"
#include "skf/frame/skf_types.h"

namespace pkcs11 {

enum login_state : int { kLoginSo = 0, kLoginUser = 1, kLoginNobody = 2 };

class pkcs11_token {
public:
    static constexpr size_t kDeviceNameSize = 256;

    // A token record for a device name; nothing is sent to the token.
    explicit pkcs11_token(const std::string& device_name);
    ~pkcs11_token();
    pkcs11_token(const pkcs11_token&) = delete;
    pkcs11_token& operator=(const pkcs11_token&) = delete;

    const std::string& device_name() const { return device_name_; }
    // Each token record has its own instance number: sessions are bound to it, not to the slot ID.
    uint64_t instance() const { return instance_; }
    CK_SLOT_ID slot_id = 0;
    int login = kLoginNobody;
    CK_TOKEN_INFO info;
    pkcs11_mechanism_mgr mechanisms;
    pkcs11_object_mgr objects;
    pkcs11_data_object_manager data_objects;
    std::unique_ptr<container_store> containers;
    change_counter counter;
    // What has been loaded from the token since the marks were last cleared.
    struct loaded_marks {
        bool public_data = false;
        bool private_data = false;
        bool containers = false;
    } loaded;

    DEVHANDLE device() const { return device_; }
    HAPPLICATION application() const { return application_; }
    const char* application_name() const { return app_name_; }

    // Connects when not connected; a failure leaves the handle null (the next core call reports it).
    void connect_if_needed();
    // CKR_OK, CKR_TOKEN_NOT_RECOGNIZED for a token without application, or the core's result.
    CK_RV open_application();
    // Forgets the application (format) without a core call.
    void drop_application();
    void set_application(HAPPLICATION application, const char* name);
    // Forgets every object and container and clears the loaded marks.
    void forget_objects();
    // Forgets objects and application and disconnects; CKR_DEVICE_ERROR when the disconnect fails.
    CK_RV close();
    // Unconnected, or the core still reads the raw hardware serial number.
    bool alive();

    // Token information and flags from the token, unless current and alive.
    CK_RV refresh_info();
    void mark_info_stale() { info_current_ = false; }
    // Login state nobody, private data, certificate and key objects forgotten, and this process's
    // login counted no more (uncount_login).
    CK_RV logout_effect();
    // Ends this process's login in the token core's count of the token's logins (a PIN verification
    // of the core counts it); the token's security state is cleared when no other trusted live
    // process is counted. CKR_FUNCTION_FAILED when the count could not be read (the token was
    // cleared all the same).
    CK_RV uncount_login();
    // Whether a PIN verification of this process (a login, a PIN change) is counted.
    bool login_counted();
    // Writes the label: at most 31 characters (the token field keeps its terminator), trailing
    // blanks dropped.
    CK_RV set_label(const char* label);
    // True unless opening the application finds no application.
    bool formatted();
    void set_flag(CK_FLAGS flag, bool on);

private:
    // caps2: the device record's second capability word, read with the token information.
    CK_RV refresh_flags(ULONG caps2);
    CK_RV refresh_pin_flags(ULONG pin_type, CK_FLAGS low, CK_FLAGS final_try, CK_FLAGS locked, CK_FLAGS to_change);

    std::string device_name_;
    uint64_t instance_;
    char app_name_[64] = {};
    DEVHANDLE device_ = nullptr;
    HAPPLICATION application_ = nullptr;
    bool info_current_ = false;
    bool counter_pending_ = false;  // connected, change counter not read yet
};

}  // namespace pkcs11
