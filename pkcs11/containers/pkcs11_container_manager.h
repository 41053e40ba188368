// The token's key containers as PKCS#11 objects: the container list, the key and certificate
// objects made from it, their values read on first use, certificates and private keys written into
// containers and deleted from them, and the minidriver files kept up to date.
#pragma once

#include <string>

#include "pkcs11/containers/pkcs11_container.h"
#include "pkcs11/token/container_store.h"

namespace pkcs11 {

constexpr CK_RV kContainerNotListed = 0x800003E8;
constexpr CK_RV kContainerListed = 0x800003E9;

struct container_summary {
    BYTE type = 0;  // 0 empty, 1 RSA, 2 SM2
    ULONG sign_bits = 0, exchange_bits = 0;
    BYTE sign_certificate = 0, exchange_certificate = 0;
};

class pkcs11_container_manager : public container_store {
public:
    CK_RV load(pkcs11_token& token) override;
    CK_RV store(pkcs11_token& token, pkcs11_object& object) override;
    CK_RV remove(pkcs11_token& token, pkcs11_object& object) override;
    CK_RV load_value(pkcs11_token& token, pkcs11_object& object) override;
    void clear() override { list_.clear(); }

    CK_RV refresh_containers(pkcs11_token& token, size_t* count);
    // The names, each with its zero; a null buffer answers the length.
    CK_RV list_container_names(pkcs11_token& token, char* buffer, CK_ULONG* length);
    CK_RV create_container(pkcs11_token& token, const std::string& name);
    CK_RV delete_container(pkcs11_token& token, const std::string& name);
    CK_RV container_info(pkcs11_token& token, const std::string& name, container_summary* summary);
    // Destroys the container's objects and the container; success only when it is gone.
    CK_RV delete_container_with_objects(pkcs11_token& token, const std::string& name);

    const pkcs11_container_list& list() const { return list_; }

    // The container an object names, opened; 0x800003E8 when it is not listed.
    CK_RV open_container_of(pkcs11_token& token, const pkcs11_object& object, pkcs11_container** container);
    // As above, a name not listed is created first.
    CK_RV open_or_create_container_of(pkcs11_token& token, const pkcs11_object& object, pkcs11_container** container);
    // "cont_" and 20 random hexadecimal digits that no listed container has.
    std::string new_name() const;

private:
    CK_RV open(pkcs11_token& token, pkcs11_container& container);
    pkcs11_container* find_container_of(const pkcs11_object& object) const;
    CK_RV summary_of(pkcs11_container& container, container_summary* summary);

    // The key half's public key blob from its container (zero-filled first); the core's result.
    CK_RV export_public_key(pkcs11_token& token, const pkcs11_object& object, void* blob, size_t size, ULONG* length,
                            pkcs11_container** container);
    void make_container_objects(pkcs11_token& token, pkcs11_container& container);
    CK_RV load_rsa_public_values(pkcs11_token& token, pkcs11_object& object);
    CK_RV load_sm2_public_values(pkcs11_token& token, pkcs11_object& object);
    CK_RV load_certificate_values(pkcs11_token& token, pkcs11_object& object);

    void name_certificate_container(pkcs11_token& token, pkcs11_object& object);
    void name_private_key_container(pkcs11_object& object);
    CK_RV store_certificate(pkcs11_token& token, pkcs11_object& object);
    CK_RV store_private_key(pkcs11_token& token, pkcs11_object& object);
    CK_RV store_rsa_private_key(pkcs11_token& token, pkcs11_object& object);
    CK_RV store_sm2_private_key(pkcs11_token& token, pkcs11_object& object);
    CK_RV delete_container_if_empty(pkcs11_token& token, const pkcs11_object& object);
    void update_map(pkcs11_token& token);

    pkcs11_container_list list_;
};

// The token's container manager.
pkcs11_container_manager& container_manager(pkcs11_token& token);

}  // namespace pkcs11
