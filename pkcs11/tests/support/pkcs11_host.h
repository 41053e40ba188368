// The PKCS#11 library loaded as a host loads it: dlopen, C_GetFunctionList, M_GetExtFunctionList.
#pragma once

#include <dlfcn.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkcs11/exports/pkcs11_ext.h"

namespace p11test {

// Loads the library and keeps its two function lists; the other calls go through f, so load() must
// have succeeded first. Nothing unloads on destruction: the module stays mapped until unload(),
// which also nulls the lists.
struct Pkcs11Host {
    void* module = nullptr;
    CK_FUNCTION_LIST* f = nullptr;
    M_EXT_FUNCTION_LIST* m = nullptr;

    void load(const char* path = PKCS11_LIBRARY_PATH) {
        module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        // A failed assertion returns from load() only, so the caller has to check f before using
        // it.
        ASSERT_NE(module, nullptr) << dlerror();
        auto get_list = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
        auto get_ext = reinterpret_cast<M_M_GetExtFunctionList_FN>(dlsym(module, "M_GetExtFunctionList"));
        ASSERT_NE(get_list, nullptr);
        ASSERT_NE(get_ext, nullptr);
        ASSERT_EQ(get_list(&f), CKR_OK);
        ASSERT_EQ(get_ext(&m), CKR_OK);
    }
    void unload() {
        if (module) dlclose(module);
        module = nullptr;
        f = nullptr;
        m = nullptr;
    }

    // Asks for the count with a null buffer, then fetches that many IDs.
    std::vector<CK_SLOT_ID> slots(CK_BBOOL present) const {
        CK_ULONG count = 0;
        EXPECT_EQ(f->C_GetSlotList(present, nullptr, &count), CKR_OK);
        std::vector<CK_SLOT_ID> ids(count);
        if (count) {
            EXPECT_EQ(f->C_GetSlotList(present, ids.data(), &count), CKR_OK);
        }
        // The second call may report fewer slots: 3 then 1 leaves one ID, not two trailing zeros.
        ids.resize(count);
        return ids;
    }
    CK_SESSION_HANDLE open(CK_SLOT_ID slot, CK_FLAGS flags = CKF_SERIAL_SESSION | CKF_RW_SESSION) const {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(f->C_OpenSession(slot, flags, nullptr, nullptr, &h), CKR_OK);
        return h;
    }
    // Returns the result unchecked, so a test can expect a refusal.
    CK_RV login(CK_SESSION_HANDLE h, CK_USER_TYPE user, const std::string& pin) const {
        return f->C_Login(h, user, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data())), pin.size());
    }
    CK_TOKEN_INFO token_info(CK_SLOT_ID slot) const {
        CK_TOKEN_INFO info{};
        EXPECT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
        return info;
    }
};

// Takes size bytes without needing a terminator, then strips trailing blanks and NULs: "AB  " with
// size 4 gives "AB". Inner blanks stay.
inline std::string field(const unsigned char* bytes, size_t size) {
    std::string text(reinterpret_cast<const char*>(bytes), size);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

}  // namespace p11test
