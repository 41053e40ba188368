// Random init, update, final and one-shot sequences of the PKCS#11 library's operation contexts on a
// simulated token behind the platform's fake PC/SC table. Input: mechanism choice, key value length,
// parameter, then steps {operation, length, room} over the remaining bytes. Every step answers a
// code; an answered output length never exceeds the room given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pkcs11/contexts/key_ctx_factory.h"
#include "pkcs11/frame/library_settings.h"
#include "pkcs11/token/core_calls.h"
#include "pkcs11/token/pkcs11_token.h"
#include "platform/clock.h"
#include "platform/pcsc_fake.h"
#include "testing/token/SimToken.h"

using namespace pkcs11;

namespace {

const CK_MECHANISM_TYPE kMechanisms[] = {
    CKM_RSA_PKCS, CKM_RSA_X_509, CKM_SHA1_RSA_PKCS, CKM_RSA_X9_31, CKM_SHA1_RSA_X9_31, CKM_SHA256_RSA_PKCS,
    CKM_MD5_RSA_PKCS, CKM_MD5, CKM_SHA_1, CKM_SHA256, CKM_SHA384, CKM_SHA512, CKM_DES_ECB, CKM_DES_CBC,
    CKM_DES_CBC_PAD, CKM_DES3_ECB, CKM_DES3_CBC, CKM_DES3_CBC_PAD, CKM_AES_ECB, CKM_AES_CBC, CKM_AES_CBC_PAD,
    CKM_RC2_ECB, CKM_RC2_CBC, CKM_RC4, CKM_MD5_KEY_DERIVATION, CKM_SHA256_KEY_DERIVATION, 0x83000000, 0x83000001,
    0x83000101, 0x83000300, 0x83000401, 0x83000402, 0x83000403};

// The members depend on their order: the clock and the PC/SC scope are built before the token and,
// as destruction runs in reverse, outlive it. The card callback keeps the address of this fixture,
// so the fixture must stay where it was built.
struct token_fixture {
    platform::ScopedVirtualClock clock;
    std::shared_ptr<platform::FakePcsc> pcsc = std::make_shared<platform::FakePcsc>();
    platform::ScopedPcscApi scope{pcsc};
    sim_token::SimToken sim;
    std::unique_ptr<pkcs11_token> token;

    token_fixture() {
        sim.load_profile_text("label = Fuzz\nserial = FZ01\noem_text = duvudeva\n"
                              "[application BrioRSA]\nadmin_pin = 12345678\nuser_pin = 123456\n"
                              "[container rsa]\nsign = rsa1024\n[container sm2c]\nsign = sm2\n");
        const char* reader = "Runmoor Velka BrioC 00 00";
        pcsc->AddReader(reader);
        pcsc->InsertCard(reader, [this](const std::vector<BYTE>& apdu) { return sim.transmit(apdu); });
        skf::set_enum_device_string(kDeviceFilter, kNameWord);
        std::vector<char> names(4096, '\0');
        // The size passed is one below the buffer's, so as long as enum_dev keeps to it the last
        // zero stays and names.data() is a terminated string. The token gets the first name of the
        // list, as the string ends at the first zero.
        uint32_t size = 4095;
        if (skf::enum_dev(TRUE, names.data(), &size) != SAR_OK) std::abort();
        token = std::make_unique<pkcs11_token>(names.data());
        ULONG retries = 0;
        // The chain stops at the first failure and its order counts: the PIN check needs the
        // handle that open_application leaves behind, and the containers are loaded after the
        // login. Any failure aborts, so no input ever runs on a half-built token.
        if (token->open_application() != CKR_OK ||
            SKF_VerifyPIN(token->application(), USER_TYPE, const_cast<LPSTR>("123456"), &retries) != SAR_OK ||
            token->containers->load(*token) != CKR_OK)
            std::abort();
    }
};

token_fixture& fixture() {
    // Built on the first call and kept for the whole process, so inputs share one token and one
    // login, and what an input changes on the token is still there for the next.
    static token_fixture f;
    return f;
}

struct reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    // Past the end this yields 0, so a short input still decodes into a complete step.
    uint8_t byte() { return at < size ? data[at++] : 0; }
    std::vector<uint8_t> take(size_t n) {
        // The count is cut to what is left. The subtraction cannot wrap, because at never passes
        // size.
        n = n < size - at ? n : size - at;
        std::vector<uint8_t> out(data + at, data + at + n);
        at += n;
        return out;
    }
    bool done() const { return at >= size; }
};

// A key for the mechanism: a secret key of the input's value, or one of the profile's key objects.
std::unique_ptr<pkcs11_object> key_for(reader& in) {
    const uint8_t choice = in.byte();
    // Values 0 to 199 build a secret key and 200 to 255 pick one of the token's objects: with five
    // objects, 203 takes index 203 % 5 = 3.
    if (choice < 200) {
        std::vector<uint8_t> value = in.take(in.byte() % 72);
        CK_OBJECT_CLASS object_class = CKO_SECRET_KEY;
        CK_ATTRIBUTE entries[] = {{CKA_CLASS, &object_class, sizeof(object_class)},
                                  {CKA_VALUE, value.data(), value.size()}};
        return pkcs11_object::build(CKO_SECRET_KEY, entries, 2, 0);
    }
    pkcs11_token& token = *fixture().token;
    // An empty object list would make the modulo below divide by zero. The null result travels on
    // to create_key_ctx as a null key.
    if (token.objects.count() == 0) return nullptr;
    return pkcs11_object::copy_of(*token.objects.at(choice % token.objects.count()));
}

void check_length(CK_RV rv, CK_ULONG length, CK_ULONG room, bool with_output) {
    // With a null output the call is a size query, and the answered length may well exceed the
    // room, so that case is left out.
    if (rv == CKR_OK && with_output && length > room) std::abort();
}

void run_step(pkcs11_key_ctx& ctx, reader& in) {
    const uint8_t op = in.byte() % 14;
    // Two bytes make a length of 0 to 1023: one supplies the low eight bits, the other's low two
    // bits the upper part, so 0x10 and 0x02 ask for 528. take() shortens it to what the input
    // still holds.
    std::vector<uint8_t> data = in.take(in.byte() | (static_cast<size_t>(in.byte() & 3) << 8));
    const uint8_t room_byte = in.byte();
    const bool null_output = room_byte == 0;
    // Byte 0 means a null output with no room, 1 to 254 give 2 to 508 bytes, and 255 gives 600.
    CK_ULONG room = room_byte == 255 ? 600 : room_byte * 2;
    // The extra byte keeps the vector non-empty when room is 0, so verify, which is handed
    // out.data() even then, gets a real pointer.
    std::vector<uint8_t> out(room + 1);
    uint8_t* o = null_output ? nullptr : out.data();
    CK_ULONG length = room;
    CK_RV rv = CKR_OK;
    switch (op) {
        case 0: rv = ctx.encrypt_init(); break;
        case 1: rv = ctx.decrypt_init(); break;
        case 2: rv = ctx.encrypt_update(data.data(), data.size(), o, &length); break;
        case 3: rv = ctx.decrypt_update(data.data(), data.size(), o, &length); break;
        case 4: rv = ctx.encrypt_final(o, &length); break;
        case 5: rv = ctx.decrypt_final(o, &length); break;
        case 6: rv = ctx.encrypt(data.data(), data.size(), o, &length); break;
        case 7: rv = ctx.decrypt(data.data(), data.size(), o, &length); break;
        case 8: rv = ctx.sign_init(); break;
        case 9: rv = ctx.verify_init(); break;
        case 10: rv = ctx.sign_update(data.data(), data.size()); break;
        case 11: rv = ctx.sign(data.data(), data.size(), o, &length); break;
        // The zero-filled output area serves as the signature here. Verify leaves length equal to
        // room, so the check after the switch holds trivially, as it does for the init steps.
        case 12: rv = ctx.verify(data.data(), data.size(), out.data(), room); break;
        default:
            rv = ctx.digest_init();
            if (rv == CKR_OK) rv = ctx.digest(data.data(), data.size(), o, &length);
            break;
    }
    check_length(rv, length, room, o != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reader in{data, size};
    token_fixture& f = fixture();
    const CK_MECHANISM_TYPE type = kMechanisms[in.byte() % (sizeof(kMechanisms) / sizeof(kMechanisms[0]))];
    std::vector<uint8_t> parameter = in.take(in.byte() % 40);
    std::unique_ptr<pkcs11_object> key = key_for(in);
    // The mechanism points into parameter instead of owning it. Parameter, key and mechanism are
    // declared before the context, so they are destroyed after it.
    CK_MECHANISM mechanism{type, parameter.empty() ? nullptr : parameter.data(), static_cast<CK_ULONG>(parameter.size())};
    std::unique_ptr<pkcs11_key_ctx> ctx = create_key_ctx(*f.token, mechanism, key.get());
    if (ctx == nullptr) return 0;
    // A step that answers an error does not end the run, so calls out of order, such as a final
    // without an init, are reached too.
    for (int steps = 0; steps < 16 && !in.done(); ++steps) run_step(*ctx, in);
    return 0;
}
