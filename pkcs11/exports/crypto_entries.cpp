// The session side of encrypt, decrypt, digest, sign and verify: each operation runs in its slot
// of the session, in the context the mechanism's factory made at init.
#include "pkcs11/contexts/key_ctx_factory.h"
#include "pkcs11/exports/entry_frame.h"
#include "pkcs11/object_calls/visible_object.h"

using namespace pkcs11;

namespace {

// The largest length that fits an unsigned 32-bit argument.
constexpr CK_ULONG kCoreLengthLimit = 0xFFFFFFFFul;

// The mechanism flag an operation needs in the mechanism's row.
struct kind_flag {
    operation_kind kind;
    CK_FLAGS flag;
};
const kind_flag kKindFlags[] = {{operation_kind::encrypt, CKF_ENCRYPT}, {operation_kind::decrypt, CKF_DECRYPT},
                                {operation_kind::digest, CKF_DIGEST},   {operation_kind::sign, CKF_SIGN},
                                {operation_kind::verify, CKF_VERIFY}};

// A row that does not offer the operation refuses it; a mechanism without a row is left to the factory.
bool offered(const pkcs11_token& token, CK_MECHANISM_TYPE type, operation_kind kind) {
    const pkcs11_mechanism* row = token.mechanisms.find(type);
    if (row == nullptr) return true;
    for (const kind_flag& k : kKindFlags)
        if (k.kind == kind) return (row->flags & k.flag) != 0;
    // A kind missing from kKindFlags is refused for mechanisms that have a row, so a new kind
    // needs an entry there.
    return false;
}

// Calls the init that belongs to the kind; verify is the default branch, so a new kind would land
// there unless it gets its own case.
CK_RV run_init(pkcs11_key_ctx& context, operation_kind kind) {
    switch (kind) {
        case operation_kind::encrypt: return context.encrypt_init();
        case operation_kind::decrypt: return context.decrypt_init();
        case operation_kind::digest: return context.digest_init();
        case operation_kind::sign: return context.sign_init();
        default: return context.verify_init();
    }
}

// The init rule; a digest has no key.
CK_RV start(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, const CK_OBJECT_HANDLE* key, operation_kind kind) {
    // Tested before the session is looked up, so a null mechanism is reported even for a bad
    // session handle.
    if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
    return session_entry(handle, [&](Pkcs11Core&, pkcs11_session& session, pkcs11_token& token) -> CK_RV {
        const pkcs11_object* object = nullptr;
        // For a digest key is null, the lookup is skipped and the factory gets a null object. The
        // object must be visible to this session, not merely exist.
        if (key != nullptr && (object = find_visible(session, token, *key)) == nullptr) return CKR_OBJECT_HANDLE_INVALID;
        operation_slot& slot = session.slot_for(kind);
        // A running operation is never replaced: a second init fails and leaves the first one
        // untouched.
        if (slot.context) return CKR_OPERATION_ACTIVE;
        if (!offered(token, mechanism->mechanism, kind)) return CKR_MECHANISM_INVALID;
        // The context is held locally until its init succeeds. If the init fails it is destroyed
        // on return and the slot stays empty, so the caller can try again at once.
        std::unique_ptr<pkcs11_key_ctx> context = create_key_ctx(token, *mechanism, object);
        if (context == nullptr) return CKR_MECHANISM_INVALID;
        CK_RV rv = run_init(*context, kind);
        if (rv != CKR_OK) return rv;
        slot.context = std::move(context);
        // Stored so that step can refuse a call of another kind that finds this slot occupied.
        slot.kind = kind;
        return CKR_OK;
    });
}

// A step of the running operation of that kind. An ending step (one-shot or final) ends it unless
// it answered a length query or CKR_BUFFER_TOO_SMALL.
template <class Step>
CK_RV step(CK_SESSION_HANDLE handle, operation_kind kind, bool ending, const void* out, Step&& call) {
    // Finds the slot and runs the call inside one session_entry, so the context cannot be looked
    // up in one entry and used in another.
    return session_entry(handle, [&](Pkcs11Core&, pkcs11_session& session, pkcs11_token&) -> CK_RV {
        operation_slot& slot = session.slot_for(kind);
        // Both tests matter: the slot may be empty, or hold an operation of a different kind.
        if (!slot.context || slot.kind != kind) return CKR_OPERATION_NOT_INITIALIZED;
        CK_RV rv = call(*slot.context);
        // Any other error from an ending step drops the context. C_Encrypt with a null output that
        // returns CKR_OK keeps it, as does CKR_BUFFER_TOO_SMALL; the following call with enough
        // room then ends it. Update steps never reach the reset.
        if (ending && rv != CKR_BUFFER_TOO_SMALL && !(rv == CKR_OK && out == nullptr)) slot.context.reset();
        return rv;
    });
}

// Lengths the token core cannot carry are refused, never cut.
bool fits(CK_ULONG length) { return length <= kCoreLengthLimit; }

}  // namespace

SUITE_EXPORT CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    // The address of the parameter marks this as an operation with a key; it is used just while
    // start runs.
    return start(hSession, pMechanism, &hKey, operation_kind::encrypt);
}
SUITE_EXPORT CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return start(hSession, pMechanism, &hKey, operation_kind::decrypt);
}
SUITE_EXPORT CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return start(hSession, pMechanism, &hKey, operation_kind::sign);
}
SUITE_EXPORT CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return start(hSession, pMechanism, &hKey, operation_kind::verify);
}
SUITE_EXPORT CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
    // The null key pointer tells start to skip the object lookup.
    return start(hSession, pMechanism, nullptr, operation_kind::digest);
}

// The key's value must be readable (at most 256 bytes) before the digest slot is looked at.
SUITE_EXPORT CK_RV C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey) {
    // Does not go through step, because the key has to be found and read in the same session
    // entry, ahead of the digest slot.
    return session_entry(hSession, [&](Pkcs11Core&, pkcs11_session& session, pkcs11_token& token) -> CK_RV {
        const pkcs11_object* key = find_visible(session, token, hKey);
        if (key == nullptr) return CKR_OBJECT_HANDLE_INVALID;
        const pkcs11_attribute* value = key->attributes.find(CKA_VALUE);
        if (value == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
        // A value of exactly 256 bytes is still accepted. The refusal leaves a running digest as
        // it was.
        if (value->value.size() > 256) return CKR_BUFFER_TOO_SMALL;
        operation_slot& slot = session.digest_slot;
        if (!slot.context) return CKR_OPERATION_NOT_INITIALIZED;
        const std::vector<uint8_t> bytes = value->value;
        // The key bytes enter the digest like ordinary data, at the point the earlier updates have
        // reached.
        return slot.context->digest_update(bytes.data(), bytes.size());
    });
}

SUITE_EXPORT CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                             CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen) {
    // A null input is refused even with length 0, and before step runs, so a running operation
    // survives this error.
    if (pData == nullptr || pulEncryptedDataLen == nullptr) return CKR_ARGUMENTS_BAD;
    return step(hSession, operation_kind::encrypt, true, pEncryptedData, [&](pkcs11_key_ctx& c) {
        // The length is tested inside the step, which has two effects: a missing operation is
        // reported first, and an oversized length ends the running one, since CKR_DATA_LEN_RANGE
        // is an error of an ending step.
        return fits(ulDataLen) ? c.encrypt(pData, ulDataLen, pEncryptedData, pulEncryptedDataLen) : CKR_DATA_LEN_RANGE;
    });
}
SUITE_EXPORT CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                             CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
    if (pEncryptedData == nullptr || pulDataLen == nullptr) return CKR_ARGUMENTS_BAD;
    return step(hSession, operation_kind::decrypt, true, pData, [&](pkcs11_key_ctx& c) {
        return fits(ulEncryptedDataLen) ? c.decrypt(pEncryptedData, ulEncryptedDataLen, pData, pulDataLen)
                                        : CKR_DATA_LEN_RANGE;
    });
}
SUITE_EXPORT CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                            CK_ULONG_PTR pulDigestLen) {
    if (pData == nullptr || pulDigestLen == nullptr) return CKR_ARGUMENTS_BAD;
    // The digest buffer is handed to step as well as to the context: a null one makes this a
    // length query, after which the digest is still running.
    return step(hSession, operation_kind::digest, true, pDigest, [&](pkcs11_key_ctx& c) {
        return fits(ulDataLen) ? c.digest(pData, ulDataLen, pDigest, pulDigestLen) : CKR_DATA_LEN_RANGE;
    });
}
SUITE_EXPORT CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                          CK_ULONG_PTR pulSignatureLen) {
    if (pData == nullptr || pulSignatureLen == nullptr) return CKR_ARGUMENTS_BAD;
    // A caller can ask for the signature length first and sign with a second call, because the
    // length query keeps the context.
    return step(hSession, operation_kind::sign, true, pSignature, [&](pkcs11_key_ctx& c) {
        return fits(ulDataLen) ? c.sign(pData, ulDataLen, pSignature, pulSignatureLen) : CKR_DATA_LEN_RANGE;
    });
}
SUITE_EXPORT CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                            CK_ULONG ulSignatureLen) {
    if (pData == nullptr) return CKR_ARGUMENTS_BAD;
    // There is no output here, so the signature pointer takes that place in step. A signature that
    // does not match is an error like the others and ends the operation.
    return step(hSession, operation_kind::verify, true, pSignature, [&](pkcs11_key_ctx& c) {
        // Data and signature lengths are both tested, and either one being too large stops the
        // call before the context sees it.
        return fits(ulDataLen) && fits(ulSignatureLen) ? c.verify(pData, ulDataLen, pSignature, ulSignatureLen)
                                                       : CKR_DATA_LEN_RANGE;
    });
}

SUITE_EXPORT CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                   CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
    if (pPart == nullptr || pulEncryptedPartLen == nullptr) return CKR_ARGUMENTS_BAD;
    // The false argument keeps the operation in its slot whatever the result, even after an error.
    // While it stays there, a new init for that slot answers CKR_OPERATION_ACTIVE.
    return step(hSession, operation_kind::encrypt, false, pEncryptedPart, [&](pkcs11_key_ctx& c) {
        return fits(ulPartLen) ? c.encrypt_update(pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen)
                               : CKR_DATA_LEN_RANGE;
    });
}
SUITE_EXPORT CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                                   CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
    if (pEncryptedPart == nullptr || pulPartLen == nullptr) return CKR_ARGUMENTS_BAD;
    // A null output is passed on to the context as a length query; the slot is left alone in
    // either case.
    return step(hSession, operation_kind::decrypt, false, pPart, [&](pkcs11_key_ctx& c) {
        return fits(ulEncryptedPartLen) ? c.decrypt_update(pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen)
                                        : CKR_DATA_LEN_RANGE;
    });
}
SUITE_EXPORT CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    if (pPart == nullptr) return CKR_ARGUMENTS_BAD;
    // The null output has no effect here, since step looks at it for ending steps alone.
    return step(hSession, operation_kind::digest, false, nullptr, [&](pkcs11_key_ctx& c) {
        return fits(ulPartLen) ? c.digest_update(pPart, ulPartLen) : CKR_DATA_LEN_RANGE;
    });
}
SUITE_EXPORT CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    if (pPart == nullptr) return CKR_ARGUMENTS_BAD;
    return step(hSession, operation_kind::sign, false, nullptr, [&](pkcs11_key_ctx& c) {
        return fits(ulPartLen) ? c.sign_update(pPart, ulPartLen) : CKR_DATA_LEN_RANGE;
    });
}
SUITE_EXPORT CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    if (pPart == nullptr) return CKR_ARGUMENTS_BAD;
    // An oversized part is refused without ending the verification, unlike in C_Verify.
    return step(hSession, operation_kind::verify, false, nullptr, [&](pkcs11_key_ctx& c) {
        return fits(ulPartLen) ? c.verify_update(pPart, ulPartLen) : CKR_DATA_LEN_RANGE;
    });
}

SUITE_EXPORT CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                                  CK_ULONG_PTR pulLastEncryptedPartLen) {
    if (pulLastEncryptedPartLen == nullptr) return CKR_ARGUMENTS_BAD;
    // A null buffer asks how much is left to deliver and keeps the operation; the call that takes
    // the bytes ends it.
    return step(hSession, operation_kind::encrypt, true, pLastEncryptedPart, [&](pkcs11_key_ctx& c) {
        return c.encrypt_final(pLastEncryptedPart, pulLastEncryptedPartLen);
    });
}
SUITE_EXPORT CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen) {
    if (pulLastPartLen == nullptr) return CKR_ARGUMENTS_BAD;
    // An error such as bad padding reported by the context ends the decryption, while a buffer
    // that is too small leaves it open for another try.
    return step(hSession, operation_kind::decrypt, true, pLastPart,
                [&](pkcs11_key_ctx& c) { return c.decrypt_final(pLastPart, pulLastPartLen); });
}
SUITE_EXPORT CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
    if (pulDigestLen == nullptr) return CKR_ARGUMENTS_BAD;
    // After a success with a real buffer the slot is empty, so further updates answer
    // CKR_OPERATION_NOT_INITIALIZED.
    return step(hSession, operation_kind::digest, true, pDigest,
                [&](pkcs11_key_ctx& c) { return c.digest_final(pDigest, pulDigestLen); });
}
SUITE_EXPORT CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    if (pulSignatureLen == nullptr) return CKR_ARGUMENTS_BAD;
    // The data has all arrived through updates; this call supplies just the room for the
    // signature.
    return step(hSession, operation_kind::sign, true, pSignature,
                [&](pkcs11_key_ctx& c) { return c.sign_final(pSignature, pulSignatureLen); });
}
SUITE_EXPORT CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
    return step(hSession, operation_kind::verify, true, pSignature, [&](pkcs11_key_ctx& c) {
        // An oversized signature length counts as a failed ending step and so closes the
        // verification.
        return fits(ulSignatureLen) ? c.verify_final(pSignature, ulSignatureLen) : CKR_DATA_LEN_RANGE;
    });
}

namespace {

// A cipher update, then (unless it failed or only asked for the length) the second update over
// the plaintext: the input for encryption, the output for decryption. One hold of the lock.
CK_RV dual_update(CK_SESSION_HANDLE handle, operation_kind cipher, operation_kind second, CK_BYTE_PTR in,
                  CK_ULONG in_length, CK_BYTE_PTR out, CK_ULONG_PTR out_length) {
    if (in == nullptr || out_length == nullptr) return CKR_ARGUMENTS_BAD;
    // Unlike in the single updates, the length is tested before the session is entered, so this
    // error comes ahead of a bad handle or a missing operation.
    if (!fits(in_length)) return CKR_DATA_LEN_RANGE;
    return session_entry(handle, [&](Pkcs11Core&, pkcs11_session& session, pkcs11_token&) -> CK_RV {
        operation_slot& first = session.slot_for(cipher);
        operation_slot& other = session.slot_for(second);
        // Both operations must be ready before either moves. Otherwise the cipher would advance
        // over a part that the digest or signature never received.
        if (!first.context || first.kind != cipher || !other.context || other.kind != second)
            return CKR_OPERATION_NOT_INITIALIZED;
        CK_RV rv = cipher == operation_kind::encrypt ? first.context->encrypt_update(in, in_length, out, out_length)
                                                     : first.context->decrypt_update(in, in_length, out, out_length);
        // The second operation must not see a length query, or the same plaintext would be counted
        // again when the caller repeats the call with a buffer.
        if (rv != CKR_OK || out == nullptr) return rv;
        const CK_BYTE* plain = cipher == operation_kind::encrypt ? in : out;
        // When decrypting, the length is the count the cipher just wrote, which can differ from
        // the input: if 32 bytes go in and 16 come out, 16 are passed on.
        const CK_ULONG plain_length = cipher == operation_kind::encrypt ? in_length : *out_length;
        switch (second) {
            // By now the cipher has advanced and its output is written. An error from this second
            // update is returned, but the cipher step is not undone.
            case operation_kind::digest: return other.context->digest_update(plain, plain_length);
            case operation_kind::sign: return other.context->sign_update(plain, plain_length);
            // Verify is the remaining kind that the callers below pass.
            default: return other.context->verify_update(plain, plain_length);
        }
    });
}

CK_RV not_supported() {
    // The refusal still goes through locked_entry, like the working calls go through
    // session_entry, instead of returning directly.
    return locked_entry([](Pkcs11Core&) { return CKR_FUNCTION_NOT_SUPPORTED; });
}

}  // namespace

SUITE_EXPORT CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                         CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
    // The digest covers the part before encryption, so it matches one taken over the original
    // data.
    return dual_update(hSession, operation_kind::encrypt, operation_kind::digest, pPart, ulPartLen, pEncryptedPart,
                       pulEncryptedPartLen);
}
SUITE_EXPORT CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                       CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
    // Needs both an encryption and a signature started in this session; the signature covers the
    // plaintext, not the encrypted output.
    return dual_update(hSession, operation_kind::encrypt, operation_kind::sign, pPart, ulPartLen, pEncryptedPart,
                       pulEncryptedPartLen);
}
SUITE_EXPORT CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                         CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
    // The digest receives the decrypted bytes from the caller's output buffer, so with a null
    // output it receives none.
    return dual_update(hSession, operation_kind::decrypt, operation_kind::digest, pEncryptedPart, ulEncryptedPartLen,
                       pPart, pulPartLen);
}
SUITE_EXPORT CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                         CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
    // The verification is fed here; its verdict comes from a separate C_VerifyFinal.
    return dual_update(hSession, operation_kind::decrypt, operation_kind::verify, pEncryptedPart, ulEncryptedPartLen,
                       pPart, pulPartLen);
}

// Recovery signatures are not offered.
SUITE_EXPORT CK_RV C_SignRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return not_supported(); }
SUITE_EXPORT CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    // The arguments are ignored, so even an unknown session handle gets the same answer.
    return not_supported();
}
SUITE_EXPORT CK_RV C_VerifyRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return not_supported();
}
SUITE_EXPORT CK_RV C_SignRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return locked_entry([&](Pkcs11Core& core) {
        // This one does look at the session, so a bad handle is told apart from the unsupported
        // function.
        return core.sessions.find(hSession) ? CKR_FUNCTION_NOT_SUPPORTED : CKR_SESSION_HANDLE_INVALID;
    });
}
