// The object model without a token: class defaults, template checks, access and read rules, the
// rules for changing attributes, the data object header and file names, and search matching.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkcs11/object_calls/attribute_changes.h"
#include "pkcs11/objects/object_rules.h"
#include "pkcs11/objects/object_template.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/objects/pkcs11_object_mgr.h"
#include "pkcs11/objects/pkcs11_object_verifier.h"
#include "pkcs11/search/attribute_match.h"
#include "pkcs11/storage/data_object_header.h"
#include "pkcs11/storage/file_listing.h"
#include "pkcs11/tests/support/attribute_template.h"
#include "pkcs11/tests/support/attribute_text.h"

namespace {

using namespace pkcs11;

using p11test::Tmpl;
using p11test::attribute_text;

// Builds objects from a class and a template and checks the rules applied to them in memory, from
// defaults and verification to access, changes, serialising, listing and search. Objects come out
// of the build helper, which gives each the creator 7, a value that the session cleanup test
// relies on. Many cases pass an empty template and so rest on the class defaults checked first; a
// changed default can therefore make later tests fail. The tables pair an input with the exact
// return code, so which error wins is part of what is fixed.
std::unique_ptr<pkcs11_object> build(CK_OBJECT_CLASS c, Tmpl t = {}) {
    CK_ATTRIBUTE* entries = t.data();
    return pkcs11_object::build(c, entries, t.count(), 7);
}

TEST(ObjectModel, ClassDefaults) {
    // The count is the number of attributes an object has with no template at all. Labels include
    // their terminating zero, which is why the strings are built with a length: "A data object"
    // has 13 characters and 14 bytes.
    struct Case {
        CK_OBJECT_CLASS object_class;
        size_t count;
        std::string label;
        bool is_private, sensitive;
    } cases[] = {
        {CKO_DATA, 7, std::string("A data object", 14), false, false},
        {CKO_CERTIFICATE, 5, std::string("A certificate object", 21), false, false},
        {CKO_PUBLIC_KEY, 15, std::string("A public object", 16), false, false},
        {CKO_PRIVATE_KEY, 20, std::string("A private object", 17), true, true},
        {CKO_SECRET_KEY, 23, std::string("A secret object", 16), false, true},
    };
    for (const Case& c : cases) {
        auto o = build(c.object_class);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->attributes.all().size(), c.count) << c.object_class;
        EXPECT_EQ(attribute_text(*o, CKA_LABEL), c.label);
        EXPECT_EQ(o->is_private(), c.is_private) << c.object_class;
        EXPECT_EQ(o->is_sensitive(), c.sensitive) << c.object_class;
        EXPECT_FALSE(o->is_token());
        EXPECT_EQ(o->creator(), 7u);
        EXPECT_NE(o->verifier(), nullptr);
    }
    // An unsupported class gives a null pointer and no error code, so callers have to test the
    // result before use.
    EXPECT_EQ(build(5), nullptr);
    EXPECT_EQ(build(pkcs11_object::kUnknownClass), nullptr);
    // The certificate defaults carry no class; the data object's ID is empty.
    EXPECT_FALSE(build(CKO_CERTIFICATE)->attributes.has(CKA_CLASS));
    EXPECT_EQ(build(CKO_DATA)->attributes.length(CKA_OBJECT_ID), 0u);
}

TEST(ObjectModel, UlongAttributesKeepTheirWidth) {
    pkcs11_attribute_mgr a;
    const uint32_t four = 0x11223344;
    a.set(CKA_VALUE_LEN, &four, sizeof(four));
    // A four-byte value given for a number attribute is stored at the width of CK_ULONG, so later
    // reads need not handle two sizes.
    EXPECT_EQ(a.length(CKA_VALUE_LEN), sizeof(CK_ULONG));
    CK_ULONG v = 0;
    EXPECT_EQ(a.read_ulong(CKA_VALUE_LEN, &v), CKR_OK);
    EXPECT_EQ(v, 0x11223344u);
    // Reading an absent attribute is an error, not a zero.
    EXPECT_EQ(a.read_ulong(CKA_KEY_TYPE, &v), CKR_ATTRIBUTE_TYPE_INVALID);
    a.set(CKA_LABEL, "abc", 3);
    a.set(CKA_LABEL, "de", 2);
    // Setting a type again replaces its value, including the length: one length attribute and one
    // label remain, the label now 2 bytes.
    EXPECT_EQ(a.all().size(), 2u);
    EXPECT_EQ(a.length(CKA_LABEL), 2u);
}

TEST(ObjectModel, VerifierChecks) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    // Each template is judged twice, as input for creating an object and for generating one. The
    // two often oppose each other: a secret key needs its value to be created but must not bring
    // one when generated. A value together with a value length fails both. Attributes are checked
    // for presence here, not size, as a 4-byte modulus passes beside 1024 modulus bits. A public
    // key without a key type is held to the RSA rule, while CKK_EC passes with no further
    // attributes.
    struct Case {
        const char* name;
        CK_OBJECT_CLASS object_class;
        Tmpl t;
        CK_RV create, generate;
    } cases[] = {
        {"data", CKO_DATA, {}, CKR_OK, CKR_OK},
        {"cert without value", CKO_CERTIFICATE, {}, CKR_TEMPLATE_INCOMPLETE, CKR_OK},
        {"cert", CKO_CERTIFICATE, Tmpl().add(CKA_VALUE, bytes, 4), CKR_OK, CKR_OK},
        {"rsa public without modulus", CKO_PUBLIC_KEY, Tmpl().add(CKA_PUBLIC_EXPONENT, bytes, 3),
         CKR_TEMPLATE_INCOMPLETE, CKR_TEMPLATE_INCOMPLETE},
        {"rsa public", CKO_PUBLIC_KEY,
         Tmpl().add(CKA_MODULUS, bytes, 4).add(CKA_PUBLIC_EXPONENT, bytes, 3).ulong(CKA_MODULUS_BITS, 1024), CKR_OK,
         CKR_OK},
        {"sm2 public", CKO_PUBLIC_KEY, Tmpl().ulong(CKA_KEY_TYPE, CKK_EC), CKR_OK, CKR_OK},
        {"rsa private with parts", CKO_PRIVATE_KEY, Tmpl().add(CKA_MODULUS, bytes, 4).add(CKA_PRIVATE_EXPONENT, bytes, 4),
         CKR_OK, CKR_TEMPLATE_INCONSISTENT},
        {"rsa private empty", CKO_PRIVATE_KEY, {}, CKR_TEMPLATE_INCOMPLETE, CKR_OK},
        {"secret without value", CKO_SECRET_KEY, {}, CKR_TEMPLATE_INCOMPLETE, CKR_OK},
        {"secret with value length", CKO_SECRET_KEY, Tmpl().add(CKA_VALUE, bytes, 4).ulong(CKA_VALUE_LEN, 4),
         CKR_TEMPLATE_INCONSISTENT, CKR_TEMPLATE_INCONSISTENT},
        {"secret", CKO_SECRET_KEY, Tmpl().add(CKA_VALUE, bytes, 4), CKR_OK, CKR_TEMPLATE_INCONSISTENT},
    };
    for (Case& c : cases) {
        auto o = build(c.object_class, c.t);
        ASSERT_NE(o, nullptr) << c.name;
        // Both checks run on the same built object, so they see the class defaults merged with the
        // template.
        EXPECT_EQ(o->verifier()->check_create(), c.create) << c.name;
        EXPECT_EQ(o->verifier()->check_generate(), c.generate) << c.name;
    }
}

TEST(ObjectModel, AccessAndReadRules) {
    // kinds 1..4 by level 0..4: access, then read
    const char* access[] = {"1000", "1010", "1100", "1111", "1010"};
    // Rows are levels and columns are kinds. Reading is the wider right: at level 2, kind 3 may be
    // read (1111) but not accessed (1100). Level 4 has the same rows as level 1, so a higher
    // number does not mean more rights.
    const char* read[] = {"1010", "1010", "1111", "1111", "1010"};
    for (int level = 0; level < 5; ++level) {
        for (int kind = 1; kind <= 4; ++kind) {
            // Kinds count session public, session private, token public and token private: kind 3
            // sets only the token flag, kind 4 both.
            auto o = build(CKO_DATA, Tmpl().flag(CKA_TOKEN, kind >= 3).flag(CKA_PRIVATE, kind % 2 == 0));
            ASSERT_EQ(o->kind(), kind);
            EXPECT_EQ(may_access(level, *o), access[level][kind - 1] == '1') << level << " " << kind;
            EXPECT_EQ(may_read(level, *o), read[level][kind - 1] == '1') << level << " " << kind;
        }
    }
}

TEST(ObjectModel, ChangeRules) {
    const uint8_t key[16] = {};
    // The object column is the state before the change, and the level is that of the caller, with
    // 3 the user and 4 the SO as the case names say. Some flags move one way: sensitive is true by
    // default on a private key and cannot be cleared, and extractable cannot be set again. Setting
    // modifiable or trusted to true takes level 4, while clearing modifiable is allowed even at
    // level 1. The value of a sensitive data object is refused with its own code, not as
    // read-only.
    struct Case {
        const char* name;
        CK_OBJECT_CLASS object_class;
        Tmpl object;
        Tmpl change;
        int level;
        CK_RV expected;
    } cases[] = {
        {"data label", CKO_DATA, {}, Tmpl().text(CKA_LABEL, "x"), 3, CKR_OK},
        {"data private", CKO_DATA, {}, Tmpl().flag(CKA_PRIVATE, true), 3, CKR_ATTRIBUTE_READ_ONLY},
        {"data token", CKO_DATA, {}, Tmpl().flag(CKA_TOKEN, true), 3, CKR_ATTRIBUTE_READ_ONLY},
        {"modifiable true by user", CKO_DATA, {}, Tmpl().flag(CKA_MODIFIABLE, true), 3, CKR_ATTRIBUTE_READ_ONLY},
        {"modifiable true by SO", CKO_DATA, {}, Tmpl().flag(CKA_MODIFIABLE, true), 4, CKR_OK},
        {"modifiable false", CKO_DATA, {}, Tmpl().flag(CKA_MODIFIABLE, false), 1, CKR_OK},
        {"sensitive back to false", CKO_PRIVATE_KEY, {}, Tmpl().flag(CKA_SENSITIVE, false), 3,
         CKR_ATTRIBUTE_READ_ONLY},
        {"extractable once false", CKO_SECRET_KEY, Tmpl().add(CKA_VALUE, key, 16), Tmpl().flag(CKA_EXTRACTABLE, true),
         3, CKR_ATTRIBUTE_READ_ONLY},
        {"trusted by user", CKO_SECRET_KEY, Tmpl().add(CKA_VALUE, key, 16), Tmpl().flag(CKA_TRUSTED, true), 3,
         CKR_ATTRIBUTE_READ_ONLY},
        {"trusted by SO", CKO_SECRET_KEY, Tmpl().add(CKA_VALUE, key, 16), Tmpl().flag(CKA_TRUSTED, true), 4, CKR_OK},
        {"private exponent", CKO_PRIVATE_KEY, {}, Tmpl().add(CKA_PRIVATE_EXPONENT, key, 4), 3,
         CKR_ATTRIBUTE_READ_ONLY},
        {"cert value", CKO_CERTIFICATE, Tmpl().add(CKA_VALUE, key, 4), Tmpl().add(CKA_VALUE, key, 2), 3,
         CKR_ATTRIBUTE_READ_ONLY},
        {"sensitive data value", CKO_DATA, Tmpl().flag(CKA_SENSITIVE, true), Tmpl().add(CKA_VALUE, key, 2), 3,
         CKR_INFORMATION_SENSITIVE},
    };
    for (Case& c : cases) {
        auto o = build(c.object_class, c.object);
        // The entries belong to the template in the table, which outlives the call.
        CK_ATTRIBUTE* entries = c.change.data();
        EXPECT_EQ(check_changes(c.level, *o, entries, c.change.count()), c.expected) << c.name;
    }
}

TEST(ObjectModel, TemplateShape) {
    CK_ULONG cls = CKO_DATA;
    // This class value has four bytes; where CK_ULONG has eight, template_ulong has to refuse it
    // and not read past its end. That is stricter than setting an attribute, which widens such a
    // value.
    uint32_t short_class = CKO_DATA;
    // A null value is fine with length 0 but not with length 5, and the same holds for a null
    // template with count 0 or 1.
    CK_ATTRIBUTE good[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_LABEL, nullptr, 0}};
    CK_ATTRIBUTE bad[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_LABEL, nullptr, 5}};
    CK_ATTRIBUTE narrow[] = {{CKA_CLASS, &short_class, sizeof(short_class)}};
    EXPECT_EQ(check_template(good, 2), CKR_OK);
    EXPECT_EQ(check_template(bad, 2), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(check_template(nullptr, 1), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(check_template(nullptr, 0), CKR_OK);
    // CKO_DATA is 0, so starting from 99 shows that the value was really written.
    CK_ULONG v = 99;
    EXPECT_TRUE(template_ulong(good, 2, CKA_CLASS, &v));
    EXPECT_EQ(v, CKO_DATA);
    EXPECT_FALSE(template_ulong(narrow, 1, CKA_CLASS, &v));
}

TEST(ObjectModel, RecordsRoundTripAndRefuseOverruns) {
    auto o = build(CKO_DATA, Tmpl().text(CKA_VALUE, "hello"));
    CK_ULONG length = 0;
    // Asking for the size with a null buffer returns CKR_DATA_LEN_RANGE, not CKR_OK, but still
    // fills in the length; callers must expect that code.
    EXPECT_EQ(o->serialise(nullptr, &length), CKR_DATA_LEN_RANGE);
    EXPECT_EQ(length, o->attributes.record_size());
    std::vector<uint8_t> records(length);
    // A buffer one byte short is refused with the same code. The length goes through a separate
    // variable, so the full size is still there for the next call.
    CK_ULONG short_length = length - 1;
    EXPECT_EQ(o->serialise(records.data(), &short_length), CKR_DATA_LEN_RANGE);
    ASSERT_EQ(o->serialise(records.data(), &length), CKR_OK);
    pkcs11_object parsed(0);
    ASSERT_EQ(parsed.parse(records.data(), records.size()), CKR_OK);
    EXPECT_EQ(parsed.object_class(), CKO_DATA);
    EXPECT_EQ(attribute_text(parsed, CKA_VALUE), "hello");
    pkcs11_object cut(0);
    // With the last byte gone, the final record claims more than is left, and parsing fails
    // instead of shortening the value.
    EXPECT_EQ(cut.parse(records.data(), records.size() - 1), CKR_DATA_LEN_RANGE);
    // A record of type 0x11 claims 0xFFFFFFFF bytes but has one. Adding the 8 header bytes in 32
    // bits would wrap to 7 and appear to fit in the 9 given, so the limit has to be checked
    // without that sum.
    const uint8_t huge[] = {0x11, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1};
    EXPECT_EQ(cut.parse(huge, sizeof(huge)), CKR_DATA_LEN_RANGE);
}

TEST(ObjectModel, ListForgetsByRuleAndFindsByIdentifier) {
    const uint8_t key[16] = {};
    pkcs11_object_mgr list;
    // The list takes over the object, and the returned pointer is good only while the list keeps
    // it; cert and priv are not used after the logout below.
    pkcs11_object* cert = list.add(build(CKO_CERTIFICATE, Tmpl().add(CKA_VALUE, key, 4).text(CKA_ID, "k1")));
    pkcs11_object* priv = list.add(build(CKO_PRIVATE_KEY, Tmpl().text(CKA_ID, "k1")));
    list.add(build(CKO_PRIVATE_KEY, Tmpl().text(CKA_ID, "k12")));
    list.add(build(CKO_SECRET_KEY, Tmpl().add(CKA_VALUE, key, 16).flag(CKA_PRIVATE, true)));
    list.add(build(CKO_DATA, Tmpl().flag(CKA_PRIVATE, true)));
    list.add(build(CKO_DATA, Tmpl().flag(CKA_TOKEN, true)));
    // The search takes the ID from the given object and the class from the argument, so the
    // certificate leads to the private key with the same ID.
    EXPECT_EQ(list.find_by_id(*cert, CKO_PRIVATE_KEY), priv);
    EXPECT_EQ(list.find_by_id(*priv, CKO_PUBLIC_KEY), nullptr);
    // Four of six objects go: the certificate, both private keys and the private data object. The
    // private flag alone does not decide, because the certificate goes without it and the secret
    // key stays with it.
    list.forget_at_logout();
    ASSERT_EQ(list.count(), 2u);  // the secret key and the public data object
    EXPECT_EQ(list.at(0)->object_class(), CKO_SECRET_KEY);
    // This drops the data object with the token flag and leaves the secret key.
    list.forget_token_objects();
    EXPECT_EQ(list.count(), 1u);
    // 7 is the creator given by the build helper, so the last object goes with its session.
    list.forget_session(7);
    EXPECT_EQ(list.count(), 0u);
}

TEST(DataObjectHeader, FieldsAndTheirLimits) {
    auto o = build(CKO_DATA, Tmpl()
                                 .flag(CKA_TOKEN, true)
                                 .flag(CKA_PRIVATE, true)
                                 .text(CKA_LABEL, std::string("label\0", 6))
                                 .text(CKA_APPLICATION, std::string(26, 'a'))
                                 .text(CKA_OBJECT_ID, std::string("\x06\x03\x2a\x03\x04", 5))
                                 .ulong(CKA_VALUE_LEN, 0x01020304));
    auto h = data_object_header::from(o->attributes);
    // The offsets read here are label at 4, application at 20, object ID at 36, three flag bytes
    // from 44 and the value length from 48, low byte first. The text fields have 16 bytes each and
    // the ID has 8.
    EXPECT_EQ(h[0], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&h[4]), 6), std::string("label\0", 6));
    EXPECT_EQ(h[20], 0);  // 26 bytes do not fit 16: zero
    EXPECT_EQ(h[36], 0x06);
    EXPECT_EQ(h[44], 1);
    EXPECT_EQ(h[45], 1);
    EXPECT_EQ(h[46], 1);
    EXPECT_EQ(h[48], 0x04);
    EXPECT_EQ(h[51], 0x01);
    pkcs11_attribute_mgr back;
    data_object_header::to(h.data(), back);
    EXPECT_EQ(back.length(CKA_LABEL), 6u);
    // The application was zeroed for being too long, so only its terminator comes back.
    EXPECT_EQ(back.length(CKA_APPLICATION), 1u);
    // The header does not keep the ID's length: 5 bytes went in, and the whole 8-byte field comes
    // back.
    EXPECT_EQ(back.length(CKA_OBJECT_ID), 8u);
    CK_ULONG len = 0;
    back.read_ulong(CKA_VALUE_LEN, &len);
    EXPECT_EQ(len, 0x01020304u);
    // A label field without NUL ends at its field.
    std::memset(&h[4], 'L', 16);
    // The next field is filled without a zero as well, so a label read that ran on would take in
    // 'A' bytes and exceed 17, which is 16 characters plus an added terminator.
    std::memset(&h[20], 'A', 16);
    data_object_header::to(h.data(), back);
    EXPECT_EQ(back.length(CKA_LABEL), 17u);
    EXPECT_EQ(back.find(CKA_LABEL)->value[16], 0);
}

TEST(FileListing, NamesAndNumbering) {
    // Names end with a zero, and an empty name closes the list: 9 + 1 + 9 + 1 + 1 = 21.
    const std::string listing("CacheFile\0PUBOBJ1_x\0\0", 21);
    EXPECT_EQ(listing_names(listing.data(), listing.size()), (std::vector<std::string>{"CacheFile", "PUBOBJ1_x"}));
    // No terminator, an odd (too long) name, a name cut by the length.
    const std::string odd = std::string(40, 'N') + '\0' + "PRIOBJ3" + '\0' + "PUB";
    // The 40-character name is skipped without ending the walk, and the last name counts although
    // the length cuts it off before any zero.
    EXPECT_EQ(listing_names(odd.data(), odd.size()), (std::vector<std::string>{"PRIOBJ3", "PUB"}));
    // An empty listing gives number 0, while one holding just another file gives 1. PUBOBJ10 takes
    // up number 1, just as PUBOBJ1_a does: alone it leads to PUBOBJ2, and beside PUBOBJ1 it still
    // does.
    struct Case {
        std::string listing;
        std::string expected;
    } cases[] = {
        {"", "PUBOBJ0"},
        {std::string("CacheFile\0\0", 11), "PUBOBJ1"},
        {std::string("CacheFile\0PUBOBJ1_a\0\0", 21), "PUBOBJ2"},
        {std::string("PUBOBJ10\0\0", 10), "PUBOBJ2"},
        {std::string("PUBOBJ1\0PUBOBJ2\0\0", 17), "PUBOBJ3"},
        {std::string("PUBOBJ1\0PUBOBJ10\0\0", 18), "PUBOBJ2"},
    };
    // The size is passed along because the listings contain zeros, which would end a plain C
    // string early.
    for (const Case& c : cases) EXPECT_EQ(numbered_name(c.listing.data(), c.listing.size(), "PUBOBJ"), c.expected);
    EXPECT_EQ(numbered_name(std::string("PUBOBJ1\0\0", 9).data(), 9, "PUBOBJ"), "PUBOBJ2");
}

TEST(Search, AttributeMatching) {
    auto p = [](CK_ATTRIBUTE_TYPE t, const std::string& v) {
        return pkcs11_attribute{t, std::vector<uint8_t>(v.begin(), v.end())};
    };
    const std::string stored_label("A data object\0", 14);
    // The rule depends on the type, and the two sides are not interchangeable. Label and
    // application match with or without the stored terminating zero, but not by a mere beginning.
    // An object ID matches when the criterion is a beginning of the stored one, which suits IDs
    // that come back from the header padded to 8 bytes; a criterion longer than the stored ID
    // fails. A value has to be equal in full.
    struct Case {
        pkcs11_attribute stored, criterion;
        bool expected;
    } cases[] = {
        {p(CKA_LABEL, stored_label), p(CKA_LABEL, "A data object"), true},
        {p(CKA_LABEL, stored_label), p(CKA_LABEL, stored_label), true},
        {p(CKA_LABEL, stored_label), p(CKA_LABEL, "A data"), false},
        {p(CKA_APPLICATION, std::string("app\0", 4)), p(CKA_APPLICATION, "app"), true},
        {p(CKA_OBJECT_ID, "\x06\x03\x2a\x03\x04"), p(CKA_OBJECT_ID, "\x06\x03"), true},
        {p(CKA_OBJECT_ID, "\x06\x03"), p(CKA_OBJECT_ID, "\x06\x03\x2a"), false},
        {p(CKA_VALUE, "abc"), p(CKA_VALUE, "ab"), false},
        {p(CKA_VALUE, "abc"), p(CKA_VALUE, "abc"), true},
    };
    for (const Case& c : cases) EXPECT_EQ(attribute_matches(c.stored, c.criterion), c.expected);
}

}  // namespace
