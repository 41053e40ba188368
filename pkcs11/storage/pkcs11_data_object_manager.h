// Data objects stored on the token: one file each, a 52-byte header and the value. Files are
// named "PUBOBJ" or "PRIOBJ", a number, and "_" with the label's first 16 characters; public
// files may be read and written by anyone (255), private ones by the user (16).
#pragma once

#include <string>

#include "pkcs11/frame/ck.h"
#include "pkcs11/objects/pkcs11_object_mgr.h"
#include "skf/frame/skf_types.h"

namespace pkcs11 {

class pkcs11_data_object_manager {
public:
    static constexpr const char* kPublicPrefix = "PUBOBJ";
    static constexpr const char* kPrivatePrefix = "PRIOBJ";

    // Appends an object for every readable file whose name contains the prefix (values are read
    // when needed); files that cannot be read or carry a short header are skipped.
    void load(HAPPLICATION application, const char* prefix, pkcs11_object_mgr& objects);
    // Writes the object to a new numbered file and names the file in the object.
    CK_RV write_new(HAPPLICATION application, pkcs11_object& object);
    // Writes header and value again; a value of another length moves to a new file of its size.
    CK_RV rewrite(HAPPLICATION application, pkcs11_object& object);
    // Reads the value from the file when the object holds none; the value length the header gives
    // must lie within the file.
    CK_RV load_value(HAPPLICATION application, pkcs11_object& object);
    CK_RV delete_file(HAPPLICATION application, const pkcs11_object& object);

private:
    // A new file for the object with its header and value; its name on success.
    CK_RV write_file_of(HAPPLICATION application, pkcs11_object& object, std::string* name);
};

}  // namespace pkcs11
