// The PKCS#11 module in a forking host: the parent logs in and signs on a session; each child calls
// C_Initialize and uses the token through sessions of its own.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstring>
#include <string>
#include <vector>

#include "pkcs11/tests/e2e_fork/fork_host.h"

namespace forktest {

// Drives a PKCS#11 module through its function list in a process that forks. prepare() initialises
// the module, opens two logged-in sessions and keeps the signature made on the first as the
// reference, and later signatures in the parent and in the children are compared with it. A child
// inherits the function list, the slot ID and the reference as copies in its own memory, then
// calls C_Initialize itself and opens its own session. The string results are empty on success and
// otherwise name what failed. prepare() has to succeed before the signing calls and before
// children that compare signatures.
class Pkcs11ForkHost : public ForkHost {
public:
    static constexpr const char* kPin = "123456";

    explicit Pkcs11ForkHost(void* module) {
        CK_C_GetFunctionList get_list = nullptr;
        // A failed bind leaves f_ null, and prepare() turns that into a message before it calls
        // through the pointer.
        if (bind(module, get_list, "C_GetFunctionList")) get_list(&f_);
    }

    std::string prepare(const std::string&) override {
        if (f_ == nullptr) return "no function list";
        if (CK_RV rv = f_->C_Initialize(nullptr); rv != CKR_OK) return "C_Initialize " + hex(rv);
        // Set before the sessions are opened, so that finish() still finalises the module when a
        // later step here fails.
        initialised_ = true;
        std::string fault = open_signing_session(&first_);
        // A session holds one signing operation at a time, so sign_once() gets a session apart
        // from first_, which sign_with_first_handle() uses.
        if (fault.empty()) fault = open_signing_session(&busy_);
        if (fault.empty()) fault = sign(first_, &reference_);
        return fault;
    }

    std::string enumerate_once() override {
        CK_ULONG count = 0;
        CK_RV rv = f_->C_GetSlotList(CK_TRUE, nullptr, &count);
        if (rv != CKR_OK) return "C_GetSlotList " + hex(rv);
        return count == 1 ? "" : "C_GetSlotList lists " + std::to_string(count) + " slots";
    }

    std::string sign_once() override { return compare(busy_, "the busy thread's session"); }

    std::string wait_for_event() override {
        CK_SLOT_ID slot = 0;
        CK_RV rv = f_->C_WaitForSlotEvent(0, &slot, nullptr);
        // Flags of 0 make the call block until an event. CKR_CRYPTOKI_NOT_INITIALIZED is a normal
        // end here, because cancel_wait() ends the wait by finalising the module.
        return rv == CKR_OK || rv == CKR_CRYPTOKI_NOT_INITIALIZED ? "" : "C_WaitForSlotEvent " + hex(rv);
    }

    // C_Finalize ends the waits in progress.
    void cancel_wait() override { finish(); }

    std::string child() override {
        if (CK_RV rv = f_->C_Initialize(nullptr); rv != CKR_OK) return "C_Initialize in the child " + hex(rv);
        CK_SESSION_HANDLE session = 0;
        std::string fault = open_signing_session(&session);
        if (fault.empty()) fault = compare(session, "a child's session");
        // Runs after a fault too, so that the child finalises what it initialised; the earlier
        // fault is the one reported.
        CK_RV rv = f_->C_Finalize(nullptr);
        if (fault.empty() && rv != CKR_OK) fault = "C_Finalize in the child " + hex(rv);
        return fault;
    }

    // In a child: initialise, open the slot ID the parent found (no slot list asked for), sign and
    // compare, finalise.
    std::string child_on_parent_slot() {
        if (CK_RV rv = f_->C_Initialize(nullptr); rv != CKR_OK) return "C_Initialize in the child " + hex(rv);
        CK_SESSION_HANDLE session = 0;
        std::string fault = open_session_on(slot_, &session);
        if (fault.empty()) fault = compare(session, "a session on the parent's slot ID");
        CK_RV rv = f_->C_Finalize(nullptr);
        if (fault.empty() && rv != CKR_OK) fault = "C_Finalize in the child " + hex(rv);
        return fault;
    }

    CK_FUNCTION_LIST* functions() const { return f_; }

    std::string sign_with_first_handle() override { return compare(first_, "the session opened before the forks"); }

    // Clearing the flag makes a repeated call do nothing, so cancel_wait() followed by finish()
    // finalises once.
    void finish() override {
        if (initialised_) f_->C_Finalize(nullptr);
        initialised_ = false;
    }

private:
    std::string open_signing_session(CK_SESSION_HANDLE* session) {
        CK_SLOT_ID slots[4];
        CK_ULONG count = 4;
        // count goes in as the room in slots and comes back as the number of slots filled.
        if (CK_RV rv = f_->C_GetSlotList(CK_TRUE, slots, &count); rv != CKR_OK) return "C_GetSlotList " + hex(rv);
        if (count != 1) return "C_GetSlotList lists " + std::to_string(count) + " slots";
        slot_ = slots[0];
        return open_session_on(slot_, session);
    }

    std::string open_session_on(CK_SLOT_ID slot, CK_SESSION_HANDLE* session) {
        CK_RV rv = f_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, session);
        if (rv != CKR_OK) return "C_OpenSession " + hex(rv);
        rv = f_->C_Login(*session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kPin)), std::strlen(kPin));
        // Login state is shared by a process's sessions on a token, so the second session
        // prepare() opens finds the user logged in already; that serves as well as CKR_OK.
        if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) return "C_Login " + hex(rv);
        return "";
    }

    std::string find_key(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* key) {
        CK_OBJECT_CLASS key_class = CKO_PRIVATE_KEY;
        CK_KEY_TYPE key_type = CKK_RSA;
        CK_ATTRIBUTE wanted[] = {{CKA_CLASS, &key_class, sizeof(key_class)}, {CKA_KEY_TYPE, &key_type, sizeof(key_type)}};
        if (CK_RV rv = f_->C_FindObjectsInit(session, wanted, 2); rv != CKR_OK) return "C_FindObjectsInit " + hex(rv);
        CK_ULONG found = 0;
        CK_RV rv = f_->C_FindObjects(session, key, 1, &found);
        // Called before the result is checked, because a search left active would make the next
        // C_FindObjectsInit on this session fail.
        f_->C_FindObjectsFinal(session);
        if (rv != CKR_OK) return "C_FindObjects " + hex(rv);
        return found == 1 ? "" : "no RSA private key";
    }

    std::string sign(CK_SESSION_HANDLE session, std::vector<unsigned char>* signature) {
        CK_OBJECT_HANDLE key = 0;
        if (std::string fault = find_key(session, &key); !fault.empty()) return fault;
        // PKCS #1 v1.5 signature padding has no random part, so the same key and data give the
        // same bytes in any process. compare() depends on this.
        CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
        if (CK_RV rv = f_->C_SignInit(session, &mechanism, key); rv != CKR_OK) return "C_SignInit " + hex(rv);
        std::vector<unsigned char> data = digest_info();
        // 512 bytes hold a signature of an RSA key of up to 4096 bits. C_Sign sets length to the
        // bytes written, 256 for a 2048-bit key, and the resize drops the rest so that whole
        // vectors can be compared.
        signature->assign(512, 0);
        CK_ULONG length = signature->size();
        CK_RV rv = f_->C_Sign(session, data.data(), data.size(), signature->data(), &length);
        if (rv != CKR_OK) return "C_Sign " + hex(rv);
        signature->resize(length);
        return "";
    }

    std::string compare(CK_SESSION_HANDLE session, const std::string& what) {
        std::vector<unsigned char> signature;
        if (std::string fault = sign(session, &signature); !fault.empty()) return what + ": " + fault;
        return signature == reference_ ? "" : what + ": a signature other than the reference";
    }

    CK_FUNCTION_LIST* f_ = nullptr;
    bool initialised_ = false;
    CK_SLOT_ID slot_ = 0;
    CK_SESSION_HANDLE first_ = 0;
    CK_SESSION_HANDLE busy_ = 0;
    std::vector<unsigned char> reference_;
};

}  // namespace forktest
