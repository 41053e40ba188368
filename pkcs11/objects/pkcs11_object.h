// One PKCS#11 object: its attributes, its class and verifier, its handle and the session that
// created it (0 for objects loaded from the token and for copies).
#pragma once

#include <cstdint>
#include <memory>

#include "pkcs11/frame/ck.h"
#include "pkcs11/objects/pkcs11_attribute_mgr.h"

namespace pkcs11 {

class pkcs11_object_verifier;

// Session public 1, session private 2, token public 3, token private 4.
enum object_kind : int { kSessionPublic = 1, kSessionPrivate = 2, kTokenPublic = 3, kTokenPrivate = 4 };

class pkcs11_object {
public:
    static constexpr CK_OBJECT_CLASS kUnknownClass = ~CK_OBJECT_CLASS{0};

    // A new object of a class: its defaults, then the template entries in order, and the class's
    // verifier. Null for a class without defaults (outside CKO_DATA to CKO_SECRET_KEY).
    static std::unique_ptr<pkcs11_object> build(CK_OBJECT_CLASS object_class, const CK_ATTRIBUTE* entries,
                                                CK_ULONG count, CK_SESSION_HANDLE creator);
    // A copy of every attribute of an object, class re-read; no creating session.
    static std::unique_ptr<pkcs11_object> copy_of(const pkcs11_object& original);

    explicit pkcs11_object(CK_SESSION_HANDLE creator);
    virtual ~pkcs11_object();
    pkcs11_object(const pkcs11_object&) = delete;
    pkcs11_object& operator=(const pkcs11_object&) = delete;

    CK_OBJECT_HANDLE handle() const { return handle_; }
    CK_SESSION_HANDLE creator() const { return creator_; }
    CK_OBJECT_CLASS object_class() const { return class_; }
    const pkcs11_object_verifier* verifier() const { return verifier_.get(); }
    // Caches the class and chooses its verifier.
    void set_class(CK_OBJECT_CLASS object_class);
    // Reads CKA_CLASS into the cache (unknown when missing) and chooses the verifier.
    void read_class();

    void apply(const CK_ATTRIBUTE* entries, CK_ULONG count);
    bool is_token() const { return attributes.read_bool(CKA_TOKEN, false); }
    bool is_private() const { return attributes.read_bool(CKA_PRIVATE, false); }
    int kind() const;
    // CKA_SENSITIVE true, or CKA_EXTRACTABLE false.
    bool is_sensitive() const;

    // All attributes as records {type: 4 bytes, length: 4 bytes, value}, little-endian; a short
    // buffer gets the size needed and CKR_DATA_LEN_RANGE.
    virtual CK_RV serialise(uint8_t* out, CK_ULONG* length) const;
    // Reads such records into the attributes; a record past the end gives CKR_DATA_LEN_RANGE.
    virtual CK_RV parse(const uint8_t* data, size_t length);

    pkcs11_attribute_mgr attributes;

private:
    CK_OBJECT_HANDLE handle_;
    CK_SESSION_HANDLE creator_;
    CK_OBJECT_CLASS class_ = kUnknownClass;
    std::unique_ptr<pkcs11_object_verifier> verifier_;
};

// A sensitive attribute: CKA_VALUE and the RSA private parts.
bool is_sensitive_attribute(CK_ATTRIBUTE_TYPE type);

}  // namespace pkcs11
