// Objects over a simulated token: creation and defaults, the data object files with their header,
// names and rights, attribute reads and changes with the token rewrite, destruction, copies,
// searches, token files that are not what they claim, another process's changes seen through
// "CacheFile", and the checks the key calls make before a mechanism runs.
#include <cstring>
#include <string>
#include <vector>

#include "pkcs11/tests/support/attribute_template.h"
#include "pkcs11/tests/support/fake_reader_fixture.h"

namespace {

using namespace std::string_literals;
using p11test::Tmpl;
using sim_token::ApplicationState;
using sim_token::FileState;

// A vendor-defined attribute type, above 0x80000000. Reading it gives the name of the token file
// that holds the object.
const CK_ATTRIBUTE_TYPE kFileName = 0x80000065;

// A header: label, value length, token and private bytes.
std::string header_hex(const std::string& label, uint32_t value_length, bool is_private = false) {
    // The header is 52 bytes: the label at 4 to 19, the token byte at 44, the private byte at 45
    // and the value length at 48 to 51, low byte first. A length of 1000 (0x3E8) is stored as E8
    // 03 00 00.
    std::vector<uint8_t> h(52, 0);
    // At most 16 bytes are copied, so a longer label is cut here. The library does otherwise and
    // leaves the field empty when a label does not fit.
    std::memcpy(&h[4], label.data(), label.size() < 16 ? label.size() : 16);
    h[44] = 1;
    h[45] = is_private ? 1 : 0;
    h[46] = 1;
    for (int i = 0; i < 4; ++i) h[48 + i] = static_cast<uint8_t>(value_length >> (8 * i));
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : h) hex += std::string{digits[b >> 4], digits[b & 15]};
    return hex;
}

class Objects : public p11test::FakeReaderTest {
protected:
    void SetUp() override { FakeReaderTest::SetUp(); }
    // Extra [file] sections are appended to the profile text before the card is plugged in, so the
    // library meets those files when it first connects.
    void start(const std::string& files = "") {
        plug(0, p11test::brio_profile() + files);
        ASSERT_EQ(h.slots(CK_TRUE), std::vector<CK_SLOT_ID>{0});
        rw = h.open(0);
    }
    // Returns the simulated card's live state, so a test that writes through this reference
    // changes the token without the library taking part.
    ApplicationState& app() {
        for (ApplicationState& a : tokens[0].card().state().applications)
            if (a.name == "BrioRSA") return a;
        throw std::runtime_error("no application");
    }
    // The pointer goes into the application's vector of files, and adding or removing a file can
    // invalidate it. Look the file up again after a call that may do so.
    const FileState* file(const std::string& name) {
        for (const FileState& f : app().files)
            if (f.name == name) return &f;
        return nullptr;
    }
    // Reads the first four bytes of CacheFile, low byte first: 05 01 00 00 gives 261. A missing or
    // shorter file gives 0xFFFFFFFF, which no test expects as a count.
    uint32_t counter() {
        const FileState* f = file("CacheFile");
        if (f == nullptr || f->data.size() < 4) return 0xFFFFFFFF;
        return f->data[0] | f->data[1] << 8 | f->data[2] << 16 | static_cast<uint32_t>(f->data[3]) << 24;
    }
    CK_RV create(CK_SESSION_HANDLE s, Tmpl t, CK_OBJECT_HANDLE* object) {
        CK_ATTRIBUTE* entries = t.data();
        return h.f->C_CreateObject(s, entries, t.count(), object);
    }
    // Adds the class to the caller's template and expects success. If creation fails, the test is
    // marked as failed and the handle returned is normally still 0.
    CK_OBJECT_HANDLE data_object(CK_SESSION_HANDLE s, Tmpl t) {
        CK_OBJECT_HANDLE o = 0;
        EXPECT_EQ(create(s, t.ulong(CKA_CLASS, CKO_DATA), &o), CKR_OK);
        return o;
    }
    // The attribute's bytes, or the failure as text.
    std::string attr(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type) {
        // The first call passes no buffer and gets the length, the second fills a string of that
        // size. A failure comes back as text with the decimal code, so CKR_OBJECT_HANDLE_INVALID
        // (0x82) reads "rv:130".
        CK_ATTRIBUTE a{type, nullptr, 0};
        CK_RV rv = h.f->C_GetAttributeValue(s, o, &a, 1);
        if (rv != CKR_OK) return "rv:" + std::to_string(rv);
        std::string value(a.ulValueLen, '\0');
        a.pValue = &value[0];
        rv = h.f->C_GetAttributeValue(s, o, &a, 1);
        return rv == CKR_OK ? value : "rv:" + std::to_string(rv);
    }
    CK_RV set(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, Tmpl t) {
        CK_ATTRIBUTE* entries = t.data();
        return h.f->C_SetAttributeValue(s, o, entries, t.count());
    }
    // Runs a whole search, from init to final, so none is left open on the session. It makes one
    // C_FindObjects call, so at most max handles come back.
    std::vector<CK_OBJECT_HANDLE> find(CK_SESSION_HANDLE s, Tmpl t, CK_ULONG max = 100) {
        CK_ATTRIBUTE* entries = t.data();
        EXPECT_EQ(h.f->C_FindObjectsInit(s, entries, t.count()), CKR_OK);
        std::vector<CK_OBJECT_HANDLE> found(max);
        CK_ULONG n = 0;
        EXPECT_EQ(h.f->C_FindObjects(s, found.data(), max, &n), CKR_OK);
        found.resize(n);
        EXPECT_EQ(h.f->C_FindObjectsFinal(s), CKR_OK);
        return found;
    }
    // Gives the value in the machine's own width and byte order, which is how the library returns
    // CK_ULONG attributes.
    std::string ulong_bytes(CK_ULONG v) { return std::string(reinterpret_cast<char*>(&v), sizeof(v)); }

    CK_SESSION_HANDLE rw = 0;
};

TEST_F(Objects, CreationDefaultsAndTemplateErrors) {
    start();
    CK_OBJECT_HANDLE o = 0;
    EXPECT_EQ(create(rw, Tmpl().text(CKA_LABEL, "x"), &o), CKR_TEMPLATE_INCOMPLETE);
    EXPECT_EQ(create(rw, Tmpl().ulong(CKA_CLASS, 5), &o), CKR_TEMPLATE_INCOMPLETE);
    // A class given in four bytes counts as no class at all. The case depends on CK_ULONG being
    // wider than that.
    const uint32_t narrow = CKO_DATA;
    EXPECT_EQ(create(rw, Tmpl().add(CKA_CLASS, &narrow, 4), &o), CKR_TEMPLATE_INCOMPLETE);
    CK_ULONG cls = CKO_DATA;
    CK_ATTRIBUTE null_value[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_LABEL, nullptr, 4}};
    EXPECT_EQ(h.f->C_CreateObject(rw, null_value, 2, &o), CKR_ARGUMENTS_BAD);
    // A count of 1 leaves out the entry with the null value, so the null handle pointer is the one
    // thing wrong with this call.
    EXPECT_EQ(h.f->C_CreateObject(rw, null_value, 1, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(create(rw, Tmpl().ulong(CKA_CLASS, CKO_SECRET_KEY), &o), CKR_TEMPLATE_INCOMPLETE);
    EXPECT_EQ(create(rw, Tmpl().ulong(CKA_CLASS, CKO_CERTIFICATE), &o), CKR_TEMPLATE_INCOMPLETE);

    o = data_object(rw, {});
    // The default label is stored with its terminating zero: 13 characters and one zero byte make
    // 14.
    EXPECT_EQ(attr(rw, o, CKA_LABEL), std::string("A data object", 14));
    EXPECT_EQ(attr(rw, o, CKA_TOKEN), std::string(1, '\0'));
    EXPECT_EQ(attr(rw, o, CKA_MODIFIABLE), std::string(1, '\1'));
    EXPECT_EQ(attr(rw, o, CKA_CLASS), ulong_bytes(CKO_DATA));
    CK_ULONG size = 0;
    EXPECT_EQ(h.f->C_GetObjectSize(rw, o, &size), CKR_OK);
    // Seven attributes count 8 bytes each, plus the lengths of their values. With an 8-byte
    // CK_ULONG that is 56 + 8 + 1 + 14 + 1 + 1 + 1 + 0 = 82.
    EXPECT_EQ(size, 7 * 8 + sizeof(CK_ULONG) + 1 + 14 + 1 + 1 + 1 + 0);
    EXPECT_EQ(h.f->C_GetObjectSize(rw, o, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(h.f->C_GetObjectSize(rw, o + 1000, &size), CKR_OBJECT_HANDLE_INVALID);

    // Access rule: a read-only session makes no token object; a public one no private object.
    CK_SESSION_HANDLE ro = h.open(0, CKF_SERIAL_SESSION);
    EXPECT_EQ(create(ro, Tmpl().ulong(CKA_CLASS, CKO_DATA).flag(CKA_TOKEN, true), &o), CKR_SESSION_READ_ONLY);
    EXPECT_EQ(create(rw, Tmpl().ulong(CKA_CLASS, CKO_DATA).flag(CKA_PRIVATE, true), &o), CKR_SESSION_READ_ONLY);
    // Session objects end with their session.
    CK_OBJECT_HANDLE mine = data_object(ro, {});
    EXPECT_EQ(h.f->C_CloseSession(ro), CKR_OK);
    EXPECT_EQ(attr(rw, mine, CKA_LABEL), "rv:" + std::to_string(CKR_OBJECT_HANDLE_INVALID));
}

TEST_F(Objects, TokenDataObjectFiles) {
    start();
    ASSERT_NE(file("CacheFile"), nullptr);  // made at connect
    const uint32_t first = counter();
    CK_OBJECT_HANDLE pub = data_object(rw, Tmpl().flag(CKA_TOKEN, true).text(CKA_LABEL, "note").text(CKA_VALUE, "0123456789"));
    // The file name is built from the kind of object, a number and the label. The size checked
    // below is the 52-byte header plus the 10 bytes of the value.
    const FileState* f = file("PUBOBJ1_note");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->data.size(), 62u);
    EXPECT_EQ(f->read_rights, 0xFFu);
    EXPECT_EQ(f->write_rights, 0xFFu);
    EXPECT_EQ(f->data[48], 10);
    EXPECT_EQ(std::string(f->data.begin() + 4, f->data.begin() + 9), "note\0"s);
    EXPECT_EQ(std::string(f->data.begin() + 52, f->data.end()), "0123456789");
    EXPECT_EQ(attr(rw, pub, CKA_VALUE_LEN), ulong_bytes(10));
    EXPECT_EQ(attr(rw, pub, kFileName), "PUBOBJ1_note");
    // One stored object raises the counter by one. Other processes use this count to notice that
    // the token has changed.
    EXPECT_EQ(counter(), first + 1);

    ASSERT_EQ(h.login(rw, CKU_USER, "123456"), CKR_OK);
    const std::string label = "abcdefghijklmnopqrstuvwxyz";
    data_object(rw, Tmpl().flag(CKA_TOKEN, true).flag(CKA_PRIVATE, true).text(CKA_LABEL, label));
    // The file name takes the first 16 characters of the label. The number is 2 although this is
    // the first private object, so public and private files share one numbering.
    f = file("PRIOBJ2_abcdefghijklmnop");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->read_rights, 0x10u);
    EXPECT_EQ(f->write_rights, 0x10u);
    // No value was given, so the file is the header alone.
    EXPECT_EQ(f->data.size(), 52u);
    EXPECT_EQ(f->data[4], 0);  // 26 bytes do not fit the label field
    EXPECT_EQ(f->data[45], 1);
    EXPECT_EQ(counter(), first + 2);
}

TEST_F(Objects, AttributeReadsFillEveryEntry) {
    start();
    ASSERT_EQ(h.login(rw, CKU_USER, "123456"), CKR_OK);
    const uint8_t key[16] = {1};
    CK_OBJECT_HANDLE secret = 0;
    ASSERT_EQ(create(rw, Tmpl().ulong(CKA_CLASS, CKO_SECRET_KEY).flag(CKA_PRIVATE, true).add(CKA_VALUE, key, 16),
                     &secret),
              CKR_OK);
    char label[64];
    CK_BYTE small[2];
    CK_BYTE copy_room[16];
    // One entry succeeds and three fail for different reasons: an unknown type, a sensitive value
    // and a buffer that is too small. The good entry is still filled, the failed ones get
    // CK_UNAVAILABLE_INFORMATION as their length, and the code returned is that of the last
    // failure.
    CK_ATTRIBUTE entries[] = {{0x7777, label, sizeof(label)},
                              {CKA_LABEL, label, sizeof(label)},
                              {CKA_VALUE, copy_room, sizeof(copy_room)},
                              {CKA_KEY_TYPE, small, sizeof(small)}};
    EXPECT_EQ(h.f->C_GetAttributeValue(rw, secret, entries, 4), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(entries[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(entries[1].ulValueLen, 16u);
    EXPECT_EQ(std::string(label, 16), std::string("A secret object", 16));
    EXPECT_EQ(entries[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);  // not extractable: sensitive
    EXPECT_EQ(entries[3].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    // Asking for the length alone is refused as well, so not even the size of a sensitive value is
    // given away.
    CK_ATTRIBUTE only_value{CKA_VALUE, nullptr, 0};
    EXPECT_EQ(h.f->C_GetAttributeValue(rw, secret, &only_value, 1), CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(h.f->C_GetAttributeValue(rw, secret, nullptr, 1), CKR_ARGUMENTS_BAD);

    // After the logout the private key is still there but no longer this session's to see or use.
    ASSERT_EQ(h.f->C_Logout(rw), CKR_OK);
    // The length 7 is a marker. It stays as it was because the whole call is refused before an
    // entry is looked at, unlike the read above, which marks each entry that fails.
    CK_ATTRIBUTE untouched{CKA_LABEL, label, 7};
    EXPECT_EQ(h.f->C_GetAttributeValue(rw, secret, &untouched, 1), CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(untouched.ulValueLen, 7u);
    CK_MECHANISM mech{CKM_AES_ECB, nullptr, 0};
    // Using the hidden key gives another error than reading it: these calls answer as if the
    // handle did not exist.
    EXPECT_EQ(h.f->C_EncryptInit(rw, &mech, secret), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(h.f->C_DestroyObject(rw, secret), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(h.f->C_DigestKey(rw, secret), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(find(rw, {}).size(), 0u);
}

TEST_F(Objects, ChangesRewriteTheFileOrLeaveEverythingAsItWas) {
    start();
    CK_OBJECT_HANDLE o = data_object(rw, Tmpl().flag(CKA_TOKEN, true).text(CKA_LABEL, "one").text(CKA_VALUE, "0123456789"));
    ASSERT_NE(file("PUBOBJ1_one"), nullptr);
    const uint32_t before = counter();
    // The value keeps its length, so the file is rewritten in place and keeps the name PUBOBJ1_one
    // even though the label is now "two".
    EXPECT_EQ(set(rw, o, Tmpl().text(CKA_LABEL, std::string("two\0", 4))), CKR_OK);
    EXPECT_EQ(std::string(file("PUBOBJ1_one")->data.begin() + 4, file("PUBOBJ1_one")->data.begin() + 8), "two\0"s);
    EXPECT_EQ(counter(), before + 1);

    // A value of another length moves to a new file of its size.
    EXPECT_EQ(set(rw, o, Tmpl().text(CKA_VALUE, std::string(20, 'v'))), CKR_OK);
    EXPECT_EQ(file("PUBOBJ1_one"), nullptr);
    // The new name is asked for, not assumed; what matters is that the old file is gone and the
    // new one holds 52 + 20 = 72 bytes.
    const std::string moved = attr(rw, o, kFileName);
    ASSERT_NE(file(moved), nullptr) << moved;
    EXPECT_EQ(file(moved)->data.size(), 72u);
    EXPECT_EQ(file(moved)->data[48], 20);
    EXPECT_EQ(attr(rw, o, CKA_VALUE_LEN), ulong_bytes(20));

    // A failed rewrite leaves the object as the token holds it.
    tokens[0].fault_script("sw WriteFile * 6A84");
    EXPECT_NE(set(rw, o, Tmpl().text(CKA_LABEL, "three")), CKR_OK);
    tokens[0].clear_faults();
    EXPECT_EQ(attr(rw, o, CKA_LABEL), "two\0"s);

    // Rules: unsettable types and a fixed object.
    EXPECT_EQ(set(rw, o, Tmpl().flag(CKA_PRIVATE, true)), CKR_ATTRIBUTE_READ_ONLY);
    // Turning CKA_MODIFIABLE off is allowed and takes effect at once: the next label change is
    // refused.
    EXPECT_EQ(set(rw, o, Tmpl().flag(CKA_MODIFIABLE, false)), CKR_OK);
    EXPECT_EQ(set(rw, o, Tmpl().text(CKA_LABEL, "four")), CKR_ATTRIBUTE_READ_ONLY);
    // The object is already fixed, yet the null value is what gets reported, so the arguments are
    // checked before the object's rules.
    CK_ATTRIBUTE null_value{CKA_LABEL, nullptr, 3};
    EXPECT_EQ(h.f->C_SetAttributeValue(rw, o, &null_value, 1), CKR_ARGUMENTS_BAD);
    CK_SESSION_HANDLE ro = h.open(0, CKF_SERIAL_SESSION);
    EXPECT_EQ(set(ro, o, Tmpl().text(CKA_LABEL, "five")), CKR_ATTRIBUTE_READ_ONLY);
}

TEST_F(Objects, DestroyReportsAFileThatStays) {
    start();
    CK_OBJECT_HANDLE o = data_object(rw, Tmpl().flag(CKA_TOKEN, true).text(CKA_VALUE, "abc"));
    const std::string name = attr(rw, o, kFileName);
    const uint32_t before = counter();
    // While the file cannot be deleted, the object must stay readable and the counter must not
    // move. Otherwise the library would report an object as gone that is still on the token.
    tokens[0].fault_script("sw DeleteFile * 6A84");
    EXPECT_NE(h.f->C_DestroyObject(rw, o), CKR_OK);
    tokens[0].clear_faults();
    EXPECT_EQ(attr(rw, o, CKA_VALUE), "abc");
    EXPECT_EQ(counter(), before);
    CK_SESSION_HANDLE ro = h.open(0, CKF_SERIAL_SESSION);
    // A read-only session gets CKR_ATTRIBUTE_READ_ONLY here, not CKR_SESSION_READ_ONLY as it does
    // when it tries to create a token object.
    EXPECT_EQ(h.f->C_DestroyObject(ro, o), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(h.f->C_DestroyObject(rw, o), CKR_OK);
    EXPECT_EQ(file(name), nullptr);
    EXPECT_EQ(counter(), before + 1);
    EXPECT_EQ(h.f->C_DestroyObject(rw, o), CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(Objects, CopiesFollowTheChangeRules) {
    start();
    CK_OBJECT_HANDLE o = data_object(rw, Tmpl().text(CKA_VALUE, "v"));
    // The source is a public, modifiable session object. A copy may take a new label, but it
    // cannot become private or stored, and naming CKA_MODIFIABLE is refused even with the value
    // the object already has.
    struct Case {
        const char* name;
        Tmpl t;
        CK_RV expected;
    } cases[] = {
        {"label", Tmpl().text(CKA_LABEL, "copy"), CKR_OK},
        {"made private", Tmpl().flag(CKA_PRIVATE, true), CKR_ATTRIBUTE_READ_ONLY},
        {"made token", Tmpl().flag(CKA_TOKEN, true), CKR_ATTRIBUTE_READ_ONLY},
        {"modifiable by a user", Tmpl().flag(CKA_MODIFIABLE, true), CKR_ATTRIBUTE_READ_ONLY},
    };
    for (Case& c : cases) {
        CK_OBJECT_HANDLE copy = 0;
        CK_ATTRIBUTE* entries = c.t.data();
        EXPECT_EQ(h.f->C_CopyObject(rw, o, entries, c.t.count(), &copy), c.expected) << c.name;
        if (c.expected == CKR_OK) {
            EXPECT_NE(copy, o);
            EXPECT_EQ(attr(rw, copy, CKA_LABEL), "copy");
            // The new label belongs to the copy; the original must keep its default.
            EXPECT_EQ(attr(rw, o, CKA_LABEL), std::string("A data object", 14));
        }
    }
    // A sensitive key stays sensitive in its copy.
    const uint8_t key[16] = {};
    CK_OBJECT_HANDLE secret = 0;
    ASSERT_EQ(create(rw, Tmpl().ulong(CKA_CLASS, CKO_SECRET_KEY).add(CKA_VALUE, key, 16), &secret), CKR_OK);
    // The key was made without CKA_EXTRACTABLE and is therefore sensitive. If a copy could turn
    // the flag on, its value could be read by way of the copy.
    Tmpl extractable = Tmpl().flag(CKA_EXTRACTABLE, true);
    CK_OBJECT_HANDLE copy = 0;
    CK_ATTRIBUTE* entries = extractable.data();
    EXPECT_EQ(h.f->C_CopyObject(rw, secret, entries, 1, &copy), CKR_ATTRIBUTE_READ_ONLY);
    // A stored data object's copy gets a file of its own.
    CK_OBJECT_HANDLE stored = data_object(rw, Tmpl().flag(CKA_TOKEN, true).text(CKA_VALUE, "xyz"));
    // A null template with a count of 0 is valid and asks for an unchanged copy. The copy of a
    // stored object is stored too, which is why it needs a file name of its own.
    ASSERT_EQ(h.f->C_CopyObject(rw, stored, nullptr, 0, &copy), CKR_OK);
    EXPECT_NE(attr(rw, copy, kFileName), attr(rw, stored, kFileName));
    EXPECT_EQ(attr(rw, copy, CKA_VALUE), "xyz");
    // A read-only session copies nothing stored.
    CK_SESSION_HANDLE ro = h.open(0, CKF_SERIAL_SESSION);
    EXPECT_EQ(h.f->C_CopyObject(ro, stored, nullptr, 0, &copy), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(h.f->C_CopyObject(rw, 0xBAD, nullptr, 0, &copy), CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(Objects, Searches) {
    start();
    CK_OBJECT_HANDLE plain = data_object(rw, {});
    CK_OBJECT_HANDLE oid = data_object(rw, Tmpl().text(CKA_LABEL, "oid").text(CKA_OBJECT_ID, "\x06\x03\x2a\x03\x04"));
    CK_OBJECT_HANDLE third = data_object(rw, Tmpl().text(CKA_LABEL, "third").text(CKA_VALUE, "val"));
    // The text searched for has no terminating zero while the stored default label has one, and
    // the object is still found.
    EXPECT_EQ(find(rw, Tmpl().text(CKA_LABEL, "A data object")), std::vector<CK_OBJECT_HANDLE>{plain});
    // Two bytes find the five-byte identifier, so for this attribute the beginning of the value is
    // enough to match.
    EXPECT_EQ(find(rw, Tmpl().text(CKA_OBJECT_ID, "\x06\x03")), std::vector<CK_OBJECT_HANDLE>{oid});
    EXPECT_EQ(find(rw, Tmpl().text(CKA_VALUE, "val")), std::vector<CK_OBJECT_HANDLE>{third});
    EXPECT_EQ(find(rw, Tmpl().ulong(CKA_CLASS, CKO_DATA)).size(), 3u);
    const uint32_t narrow = CKO_DATA;
    // A class of the wrong width is not an error in a search; it just matches nothing.
    EXPECT_TRUE(find(rw, Tmpl().add(CKA_CLASS, &narrow, 4)).empty());

    CK_ULONG n = 0;
    CK_OBJECT_HANDLE got[4];
    EXPECT_EQ(h.f->C_FindObjects(rw, got, 4, &n), CKR_OPERATION_NOT_INITIALIZED);
    // No search is active here either, but the null array with room for four is reported first.
    EXPECT_EQ(h.f->C_FindObjects(rw, nullptr, 4, &n), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(h.f->C_FindObjectsInit(rw, nullptr, 1), CKR_ARGUMENTS_BAD);
    // Counting with no array, then the search is used up.
    ASSERT_EQ(h.f->C_FindObjectsInit(rw, nullptr, 0), CKR_OK);
    EXPECT_EQ(h.f->C_FindObjects(rw, nullptr, 0, &n), CKR_OK);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(h.f->C_FindObjects(rw, got, 4, &n), CKR_OK);
    EXPECT_EQ(n, 0u);
    // A search goes on past objects added behind its position.
    ASSERT_EQ(h.f->C_FindObjectsInit(rw, nullptr, 0), CKR_OK);
    EXPECT_EQ(h.f->C_FindObjects(rw, got, 1, &n), CKR_OK);
    EXPECT_EQ(got[0], plain);
    // Made after the search began and found by the next call all the same: the search walks the
    // live list of objects, not a copy taken at the start.
    CK_OBJECT_HANDLE fourth = data_object(rw, {});
    EXPECT_EQ(h.f->C_FindObjects(rw, got, 4, &n), CKR_OK);
    EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>(got, got + n), (std::vector<CK_OBJECT_HANDLE>{oid, third, fourth}));
    // A search whose next object has gone finds nothing more.
    ASSERT_EQ(h.f->C_FindObjectsInit(rw, nullptr, 0), CKR_OK);
    EXPECT_EQ(h.f->C_FindObjects(rw, got, 1, &n), CKR_OK);
    // oid is the object the search would have returned next. With it gone the search ends,
    // although third and fourth are still there.
    EXPECT_EQ(h.f->C_DestroyObject(rw, oid), CKR_OK);
    EXPECT_EQ(h.f->C_FindObjects(rw, got, 4, &n), CKR_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(h.f->C_FindObjectsFinal(rw), CKR_OK);
    EXPECT_EQ(h.f->C_FindObjects(rw, got, 4, &n), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(Objects, TokenFilesAreReadWithinTheirBounds) {
    // The first file is shorter than the 52-byte header. The second claims 1000 value bytes but
    // holds 8 (52 + 8 = 60). The third has a label that fills its field with no zero after it. The
    // fourth is a private file with three value bytes.
    start("[file PUBOBJ1_short]\nsize = 20\n"
          "[file PUBOBJ2_long]\nsize = 60\ncontent = hex:" + header_hex("long", 1000) + "0102030405060708\n"
          "[file PUBOBJ3]\nsize = 56\ncontent = hex:" + header_hex(std::string(16, 'L'), 4) + "61626364\n"
          "[file PRIOBJ4_hidden]\nsize = 55\nread = 16\nwrite = 16\ncontent = hex:" + header_hex("hid", 3, true) +
          "787878\n");
    std::vector<CK_OBJECT_HANDLE> all = find(rw, Tmpl().ulong(CKA_CLASS, CKO_DATA));
    // The file without a full header is skipped, and the private one is not shown before the
    // login, which leaves the second and third.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(attr(rw, all[0], CKA_LABEL), "long\0"s);
    // The value is left out altogether rather than cut to the 8 bytes present, so the attribute
    // does not exist and the search below cannot match it.
    EXPECT_EQ(attr(rw, all[0], CKA_VALUE), "rv:" + std::to_string(CKR_ATTRIBUTE_TYPE_INVALID));
    EXPECT_TRUE(find(rw, Tmpl().text(CKA_VALUE, "\x01\x02")).empty());
    // The library adds the zero that the full field has no room for, so the label comes back as 17
    // bytes.
    EXPECT_EQ(attr(rw, all[1], CKA_LABEL), std::string(16, 'L') + '\0');
    EXPECT_EQ(attr(rw, all[1], CKA_VALUE), "abcd");
    // Private files are the user's: listed and read after the login only.
    ASSERT_EQ(h.login(rw, CKU_USER, "123456"), CKR_OK);
    std::vector<CK_OBJECT_HANDLE> hidden = find(rw, Tmpl().ulong(CKA_CLASS, CKO_DATA).flag(CKA_PRIVATE, true));
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(attr(rw, hidden[0], CKA_VALUE), "xxx");
    ASSERT_EQ(h.f->C_Logout(rw), CKR_OK);
    // The logout drops private objects read from token files, so the old handle is invalid. A
    // private session key is treated differently: reading it gives CKR_ATTRIBUTE_SENSITIVE.
    EXPECT_EQ(attr(rw, hidden[0], CKA_LABEL), "rv:" + std::to_string(CKR_OBJECT_HANDLE_INVALID));
    EXPECT_TRUE(find(rw, Tmpl().flag(CKA_PRIVATE, true)).empty());
}

// A listing larger than the core's list area is refused as a whole, never cut: nothing is loaded
// and no file number is guessed.
TEST_F(Objects, OversizedListingLoadsAndNumbersNothing) {
    std::string files = "[file PUBOBJ1]\nsize = 56\ncontent = hex:" + header_hex("first", 4) + "61626364\n";
    // Each name has 23 characters, so the 110 names alone take 2530 bytes. PUBOBJ1 is well formed
    // and would load from a listing that fits.
    for (int i = 0; i < 110; ++i) files += "[file FILLER" + std::to_string(1000 + i) + "_abcdefghijkl]\nsize = 4\n";
    start(files);
    EXPECT_TRUE(find(rw, Tmpl().ulong(CKA_CLASS, CKO_DATA)).empty());
    CK_OBJECT_HANDLE o = 0;
    // A stored object needs a free file number, which comes from the listing. Without one the
    // creation fails and the handle stays 0, while a session object, which needs no file, can
    // still be made below.
    EXPECT_NE(create(rw, Tmpl().ulong(CKA_CLASS, CKO_DATA).flag(CKA_TOKEN, true), &o), CKR_OK);
    EXPECT_EQ(o, 0u);
    EXPECT_EQ(find(rw, {}).size(), 0u);
    data_object(rw, {});
    EXPECT_EQ(find(rw, {}).size(), 1u);
}

TEST_F(Objects, AnotherProcessesChangesReloadStoredObjects) {
    start();
    CK_OBJECT_HANDLE stored = data_object(rw, Tmpl().flag(CKA_TOKEN, true).text(CKA_LABEL, "mine"));
    CK_OBJECT_HANDLE session_object = data_object(rw, {});
    EXPECT_EQ(find(rw, Tmpl().text(CKA_LABEL, "mine")), std::vector<CK_OBJECT_HANDLE>{stored});
    // Another process writes a file and counts the change.
    FileState other;
    other.name = "PUBOBJ7_other";
    const std::string hex = header_hex("other", 0);
    for (size_t i = 0; i < hex.size(); i += 2) other.data.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    app().files.push_back(other);
    // The raised counter is what tells the library to read the stored objects again; the new file
    // alone would not be a signal. The count is small here, so adding to the low byte causes no
    // carry.
    for (FileState& f : app().files)
        if (f.name == "CacheFile") f.data[0] += 1;
    // This search triggers the reload. Stored objects come back under new handles, so the old one
    // for "mine" is dead, while the session object keeps its handle.
    std::vector<CK_OBJECT_HANDLE> now = find(rw, Tmpl().ulong(CKA_CLASS, CKO_DATA).flag(CKA_TOKEN, true));
    EXPECT_EQ(now.size(), 2u);
    EXPECT_EQ(attr(rw, stored, CKA_LABEL), "rv:" + std::to_string(CKR_OBJECT_HANDLE_INVALID));
    EXPECT_EQ(attr(rw, session_object, CKA_LABEL), std::string("A data object", 14));
    // Reloads on request although the counter has not changed, so the handles just found become
    // invalid too.
    EXPECT_EQ(h.m->M_ReloadObjects(rw), CKR_OK);
    for (CK_OBJECT_HANDLE o : now) EXPECT_EQ(attr(rw, o, CKA_LABEL), "rv:" + std::to_string(CKR_OBJECT_HANDLE_INVALID));
    EXPECT_EQ(find(rw, Tmpl().text(CKA_LABEL, "other")).size(), 1u);

    // A counter file deleted behind the library's back is made again at the next connect.
    auto& files = app().files;
    // erase() invalidates the iterator, so the loop has to stop right after it.
    for (auto it = files.begin(); it != files.end(); ++it)
        if (it->name == "CacheFile") {
            files.erase(it);
            break;
        }
    EXPECT_EQ(h.f->C_CloseSession(rw), CKR_OK);
    unplug(0);
    drain();
    pcsc->AddReader(reader(0));
    // The callback passes commands to the same tokens[0], so the library connects to the token
    // whose CacheFile was removed.
    pcsc->InsertCard(reader(0), [this](const std::vector<BYTE>& apdu) { return tokens[0].transmit(apdu); });
    ASSERT_EQ(h.slots(CK_TRUE), std::vector<CK_SLOT_ID>{0});
    h.open(0);
    // The new counter file does not carry on from the old count; it starts again at 1.
    EXPECT_EQ(counter(), 1u);
}

TEST_F(Objects, KeyCallChecksBeforeAnyMechanism) {
    start();
    // A mechanism without a context: every call that gets past its checks ends at the mechanism.
    CK_MECHANISM mech{CKM_SHA384_KEY_DERIVATION, nullptr, 0};
    CK_OBJECT_HANDLE key = 0, pub = 0, priv = 0;
    // The lambdas here write to the shared handles key, pub and priv. Checking later that these
    // are still 0 covers all the failed calls made up to that point.
    auto generate = [&](CK_SESSION_HANDLE s, Tmpl t) {
        CK_ATTRIBUTE* entries = t.data();
        return h.f->C_GenerateKey(s, &mech, entries, t.count(), &key);
    };
    CK_SESSION_HANDLE ro = h.open(0, CKF_SERIAL_SESSION);
    EXPECT_EQ(generate(ro, Tmpl().flag(CKA_TOKEN, true)), CKR_SESSION_READ_ONLY);
    EXPECT_EQ(generate(rw, Tmpl().text(CKA_VALUE, "k")), CKR_TEMPLATE_INCONSISTENT);
    EXPECT_EQ(generate(rw, {}), CKR_MECHANISM_INVALID);
    EXPECT_EQ(h.f->C_GenerateKey(rw, nullptr, nullptr, 0, &key), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(key, 0u);  // handles are written on success only

    auto pair = [&](CK_SESSION_HANDLE s, Tmpl pt, Tmpl kt) {
        CK_ATTRIBUTE* p = pt.data();
        CK_ATTRIBUTE* k = kt.data();
        return h.f->C_GenerateKeyPair(s, &mech, p, pt.count(), k, kt.count(), &pub, &priv);
    };
    // The session is read-write but nobody has logged in, so it cannot store a private key. The
    // login below lifts this, and the next calls reach the later checks.
    EXPECT_EQ(pair(rw, Tmpl().ulong(CKA_MODULUS_BITS, 2048), Tmpl().flag(CKA_TOKEN, true)), CKR_SESSION_READ_ONLY);
    ASSERT_EQ(h.login(rw, CKU_USER, "123456"), CKR_OK);
    // The private key has to be a token object. After that comes the size: 4096 bits and a missing
    // size are refused alike, 1024 passes, and an EC pair needs no modulus size.
    EXPECT_EQ(pair(rw, Tmpl().ulong(CKA_MODULUS_BITS, 2048), Tmpl().flag(CKA_TOKEN, false)), CKR_TEMPLATE_INCONSISTENT);
    EXPECT_EQ(pair(rw, Tmpl().ulong(CKA_MODULUS_BITS, 4096), Tmpl().flag(CKA_TOKEN, true)), CKR_KEY_SIZE_RANGE);
    EXPECT_EQ(pair(rw, {}, Tmpl().flag(CKA_TOKEN, true)), CKR_KEY_SIZE_RANGE);
    EXPECT_EQ(pair(rw, Tmpl().ulong(CKA_MODULUS_BITS, 1024), Tmpl().flag(CKA_TOKEN, true)), CKR_MECHANISM_INVALID);
    EXPECT_EQ(pair(rw, Tmpl().ulong(CKA_KEY_TYPE, CKK_EC), Tmpl().flag(CKA_TOKEN, true)), CKR_MECHANISM_INVALID);
    EXPECT_EQ(pub, 0u);
    EXPECT_EQ(priv, 0u);

    const uint8_t bytes[16] = {};
    CK_OBJECT_HANDLE no_wrap = 0, wrapper = 0, private_key = 0;
    // This key may neither wrap nor unwrap. wrapper leaves both flags out, and its defaults allow
    // it, as its calls get past that check.
    ASSERT_EQ(create(rw, Tmpl().ulong(CKA_CLASS, CKO_SECRET_KEY).add(CKA_VALUE, bytes, 16).flag(CKA_WRAP, false)
                             .flag(CKA_UNWRAP, false), &no_wrap), CKR_OK);
    ASSERT_EQ(create(rw, Tmpl().ulong(CKA_CLASS, CKO_SECRET_KEY).add(CKA_VALUE, bytes, 16), &wrapper), CKR_OK);
    ASSERT_EQ(create(rw, Tmpl().ulong(CKA_CLASS, CKO_PRIVATE_KEY).add(CKA_MODULUS, bytes, 16)
                             .add(CKA_PRIVATE_EXPONENT, bytes, 16), &private_key), CKR_OK);
    CK_BYTE out[64];
    CK_ULONG out_length = sizeof(out);
    // The four calls differ in one point each: an unknown wrapping key, one without CKA_WRAP, a
    // private key as the key to be wrapped, and an unknown key to be wrapped.
    EXPECT_EQ(h.f->C_WrapKey(rw, &mech, 0xBAD, wrapper, out, &out_length), CKR_WRAPPING_KEY_HANDLE_INVALID);
    EXPECT_EQ(h.f->C_WrapKey(rw, &mech, no_wrap, wrapper, out, &out_length), CKR_WRAPPED_KEY_INVALID);
    EXPECT_EQ(h.f->C_WrapKey(rw, &mech, wrapper, private_key, out, &out_length), CKR_KEY_NOT_WRAPPABLE);
    EXPECT_EQ(h.f->C_WrapKey(rw, &mech, wrapper, 0xBAD, out, &out_length), CKR_OBJECT_HANDLE_INVALID);

    auto unwrap = [&](CK_SESSION_HANDLE s, CK_OBJECT_HANDLE with, Tmpl t) {
        CK_ATTRIBUTE* entries = t.data();
        return h.f->C_UnwrapKey(s, &mech, with, out, 16, entries, t.count(), &key);
    };
    EXPECT_EQ(unwrap(rw, no_wrap, Tmpl().ulong(CKA_KEY_TYPE, CKK_AES)), CKR_WRAPPED_KEY_INVALID);
    // The key type is required, and CK_UNAVAILABLE_INFORMATION counts as not given. The class may
    // be left out, as the last rw call shows, but an unknown class ends in CKR_GENERAL_ERROR.
    EXPECT_EQ(unwrap(rw, wrapper, {}), CKR_TEMPLATE_INCOMPLETE);
    EXPECT_EQ(unwrap(rw, wrapper, Tmpl().ulong(CKA_KEY_TYPE, CK_UNAVAILABLE_INFORMATION)), CKR_TEMPLATE_INCOMPLETE);
    EXPECT_EQ(unwrap(rw, wrapper, Tmpl().ulong(CKA_KEY_TYPE, CKK_AES).ulong(CKA_CLASS, 9)), CKR_GENERAL_ERROR);
    EXPECT_EQ(unwrap(rw, wrapper, Tmpl().ulong(CKA_KEY_TYPE, CKK_AES)), CKR_MECHANISM_INVALID);
    CK_SESSION_HANDLE ro_user = h.open(0, CKF_SERIAL_SESSION);
    EXPECT_EQ(unwrap(ro_user, wrapper, Tmpl().ulong(CKA_KEY_TYPE, CKK_AES).flag(CKA_TOKEN, true)), CKR_SESSION_READ_ONLY);

    auto derive = [&](CK_OBJECT_HANDLE base, Tmpl t) {
        CK_ATTRIBUTE* entries = t.data();
        return h.f->C_DeriveKey(rw, &mech, base, entries, t.count(), &key);
    };
    // The base key is looked up first, then the class in the template is checked. With both in
    // order the call gets as far as the mechanism.
    EXPECT_EQ(derive(0xBAD, Tmpl().ulong(CKA_CLASS, CKO_SECRET_KEY)), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(derive(wrapper, Tmpl().ulong(CKA_CLASS, 9)), CKR_GENERAL_ERROR);
    EXPECT_EQ(derive(wrapper, Tmpl().ulong(CKA_CLASS, CKO_SECRET_KEY)), CKR_MECHANISM_INVALID);
    EXPECT_EQ(key, 0u);
    // The same checks reach the operation calls: a key the session sees, then no mechanism.
    EXPECT_EQ(h.f->C_EncryptInit(rw, &mech, wrapper), CKR_MECHANISM_INVALID);
    // No digest is running. The secret key gets far enough for that to be reported, while the
    // private key, made without CKA_VALUE, is refused earlier because it has nothing to digest.
    EXPECT_EQ(h.f->C_DigestKey(rw, wrapper), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(h.f->C_DigestKey(rw, private_key), CKR_ATTRIBUTE_TYPE_INVALID);
}

}  // namespace
