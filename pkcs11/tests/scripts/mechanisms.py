#!/usr/bin/python3
"""The mechanisms through pcscd and a simulated token (run inside pcscd_harness with a BrioRSA
token, user PIN 123456), with OpenSSL's command line as the oracle.

mechanisms.py LIBRARY WORKDIR
"""
import ctypes
import hashlib
import os
import subprocess
import sys

from test_report import check, report

import PyKCS11
from PyKCS11.LowLevel import (CKA_CLASS, CKA_DECRYPT, CKA_EC_POINT, CKA_ENCRYPT, CKA_EXTRACTABLE, CKA_KEY_TYPE,
                              CKA_MODULUS, CKA_PRIVATE, CKA_SIGN, CKA_TOKEN, CKA_UNWRAP, CKA_VALUE, CKA_VALUE_LEN,
                              CKA_VERIFY, CKA_WRAP, CKK_DES3, CKK_GENERIC_SECRET, CKK_RSA, CKO_PRIVATE_KEY,
                              CKO_PUBLIC_KEY, CKO_SECRET_KEY)

VCOS_CKM_SM2, VCOS_CKM_SM3_SM2, VCOS_CKM_SM3 = 0x83000000, 0x83000001, 0x83000300
VCOS_CKK_SM2 = 0x84000020
SM2_SPKI_PREFIX = bytes.fromhex("3059301306072a8648ce3d020106082a811ccf5501822d034200")
OPENSSL_LEGACY = ["-provider", "legacy", "-provider", "default"]

ul = ctypes.c_ulong


class Mechanism(ctypes.Structure):
    _fields_ = [("mechanism", ul), ("pParameter", ctypes.c_void_p), ("ulParameterLen", ul)]


class Raw:
    """The C functions through ctypes, for steps PyKCS11 does not offer."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.C_Initialize(None)
        count = ul(4)
        slots = (ul * 4)()
        self.lib.C_GetSlotList(1, slots, ctypes.byref(count))
        self.slot = slots[0]

    def session(self):
        handle = ul(0)
        check(self.lib.C_OpenSession(self.slot, ul(6), None, None, ctypes.byref(handle)) == 0, "open session")
        return handle

    def init(self, name, session, mechanism, parameter, key):
        buffer = ctypes.create_string_buffer(parameter, len(parameter)) if parameter else None
        m = Mechanism(mechanism, ctypes.cast(buffer, ctypes.c_void_p) if buffer else None, len(parameter or b""))
        self._keep = buffer
        return getattr(self.lib, name)(session, ctypes.byref(m), ul(key))

    def update(self, name, session, data):
        out = ctypes.create_string_buffer(len(data) + 64)
        length = ul(len(out))
        rv = getattr(self.lib, name)(session, data, ul(len(data)), out, ctypes.byref(length))
        return rv, out.raw[:length.value]

    def final(self, name, session):
        out = ctypes.create_string_buffer(64)
        length = ul(64)
        rv = getattr(self.lib, name)(session, out, ctypes.byref(length))
        return rv, out.raw[:length.value]

    def in_chunks(self, session, encrypt, mechanism, parameter, key, data, sizes):
        kind = "Encrypt" if encrypt else "Decrypt"
        rv = self.init("C_%sInit" % kind, session, mechanism, parameter, key)
        if rv != 0:
            return rv, b""
        out, at, i = b"", 0, 0
        while at < len(data):
            n = sizes[i % len(sizes)]
            rv, chunk = self.update("C_%sUpdate" % kind, session, data[at:at + n])
            if rv != 0:
                return rv, out
            out, at, i = out + chunk, at + n, i + 1
        rv, last = self.final("C_%sFinal" % kind, session)
        return rv, out + last


def openssl(*arguments, data=b""):
    return subprocess.run(["openssl", *arguments], input=data, capture_output=True, check=False)


def openssl_enc(cipher, key, iv, data, padding=False, legacy=False):
    arguments = ["enc", "-" + cipher, "-K", key.hex()] + (["-iv", iv.hex()] if iv else [])
    arguments += ([] if padding else ["-nopad"]) + (OPENSSL_LEGACY if legacy else [])
    result = openssl(*arguments, data=data)
    check(result.returncode == 0, "openssl enc %s: %s" % (cipher, result.stderr))
    return result.stdout


def secret(session, value, token=False, extra=()):
    return session.createObject([(CKA_CLASS, CKO_SECRET_KEY), (CKA_KEY_TYPE, CKK_GENERIC_SECRET), (CKA_TOKEN, token),
                                 (CKA_VALUE, value), (CKA_ENCRYPT, True),
                                 (CKA_DECRYPT, True), (CKA_WRAP, True), (CKA_UNWRAP, True), (CKA_EXTRACTABLE, True),
                                 *extra])


def pattern(n, seed=1):
    return bytes((seed + i * 13) & 0xFF for i in range(n))


def der_signature(rs):
    def integer(b):
        b = b.lstrip(b"\0")
        if not b or b[0] & 0x80:
            b = b"\0" + b
        return b"\x02" + bytes([len(b)]) + b
    body = integer(rs[:32]) + integer(rs[32:])
    return b"\x30" + bytes([len(body)]) + body


def digests(session, work):
    message = pattern(3001, 2)
    path = os.path.join(work, "message")
    with open(path, "wb") as f:
        f.write(message)
    for mechanism, name in ((PyKCS11.CKM_MD5, "md5"), (PyKCS11.CKM_SHA_1, "sha1"), (PyKCS11.CKM_SHA256, "sha256"),
                            (PyKCS11.CKM_SHA512, "sha512"), (VCOS_CKM_SM3, "sm3")):
        expected = openssl("dgst", "-" + name, "-binary", path).stdout
        got = bytes(session.digest(message, PyKCS11.Mechanism(mechanism)))
        check(got == expected, "digest %s" % name)
        d = session.digestSession(PyKCS11.Mechanism(mechanism))
        for at in range(0, len(message), 997):
            d.update(message[at:at + 997])
        check(bytes(d.final()) == expected, "digest %s in updates" % name)


def empty_digests(raw, raw_session, work):
    """An empty message (a valid pointer, length 0) has its digest, in one call and in empty parts."""
    path = os.path.join(work, "empty")
    open(path, "wb").close()
    for mechanism, name in ((PyKCS11.CKM_MD5, "md5"), (PyKCS11.CKM_SHA_1, "sha1"), (PyKCS11.CKM_SHA256, "sha256"),
                            (PyKCS11.CKM_SHA512, "sha512"), (VCOS_CKM_SM3, "sm3")):
        expected = openssl("dgst", "-" + name, "-binary", path).stdout
        out = ctypes.create_string_buffer(64)
        length = ul(64)
        rv = raw.init("C_DigestInit", raw_session, mechanism, None, 0)
        if rv == 0:
            rv = raw.lib.C_Digest(raw_session, b"", ul(0), out, ctypes.byref(length))
        check(rv == 0 and out.raw[:length.value] == expected, "digest %s of an empty message (rv %#x)" % (name, rv))
        rv = raw.init("C_DigestInit", raw_session, mechanism, None, 0)
        if rv == 0:
            rv = raw.lib.C_DigestUpdate(raw_session, b"", ul(0))
        got = b""
        if rv == 0:
            rv, got = raw.final("C_DigestFinal", raw_session)
        check(rv == 0 and got == expected, "digest %s of empty parts (rv %#x)" % (name, rv))


def sm2(session, work):
    public_template = [(CKA_CLASS, CKO_PUBLIC_KEY), (CKA_KEY_TYPE, VCOS_CKK_SM2), (CKA_TOKEN, True),
                       (CKA_VERIFY, True), (CKA_ENCRYPT, True)]
    private_template = [(CKA_CLASS, CKO_PRIVATE_KEY), (CKA_KEY_TYPE, VCOS_CKK_SM2), (CKA_TOKEN, True),
                        (CKA_PRIVATE, True), (CKA_SIGN, True), (CKA_DECRYPT, True)]
    public, private = session.generateKeyPair(public_template, private_template, PyKCS11.Mechanism(VCOS_CKM_SM2))
    point = bytes(session.getAttributeValue(public, [CKA_EC_POINT])[0])
    pem = os.path.join(work, "sm2.der")
    with open(pem, "wb") as f:
        f.write(SM2_SPKI_PREFIX + point[-65:])
    message = b"signed with SM3 and SM2"
    msg_path, sig_path = os.path.join(work, "sm2.msg"), os.path.join(work, "sm2.sig")
    with open(msg_path, "wb") as f:
        f.write(message)
    signature = bytes(session.sign(private, message, PyKCS11.Mechanism(VCOS_CKM_SM3_SM2)))
    check(len(signature) == 64, "SM3-SM2 signature length")
    with open(sig_path, "wb") as f:
        f.write(der_signature(signature))
    result = openssl("dgst", "-sm3", "-verify", pem, "-keyform", "DER", "-sigopt", "distid:1234567812345678",
                     "-signature", sig_path, msg_path)
    check(result.returncode == 0, "openssl verifies the SM3-SM2 signature: %s" % (result.stdout + result.stderr))
    check(session.verify(public, message, signature, PyKCS11.Mechanism(VCOS_CKM_SM3_SM2)), "SM3-SM2 verify")
    check(not session.verify(public, message + b"!", signature, PyKCS11.Mechanism(VCOS_CKM_SM3_SM2)),
          "SM3-SM2 verify of a changed message is False")
    value = pattern(32)
    plain_signature = bytes(session.sign(private, value, PyKCS11.Mechanism(VCOS_CKM_SM2)))
    check(session.verify(public, value, plain_signature, PyKCS11.Mechanism(VCOS_CKM_SM2)), "SM2 sign and verify")
    sealed = bytes(session.encrypt(public, pattern(45), PyKCS11.Mechanism(VCOS_CKM_SM2)))
    check(bytes(session.decrypt(private, sealed, PyKCS11.Mechanism(VCOS_CKM_SM2))) == pattern(45), "SM2 round trip")


def ciphers(session, raw, raw_session):
    iv8, iv16 = pattern(8, 3), pattern(16, 3)
    rc2_cbc = ul(128).value.to_bytes(8, "little") + iv8
    cases = [  # mechanism, key, parameter, openssl cipher, iv, padding, legacy
        (PyKCS11.CKM_AES_ECB, pattern(16, 7), None, "aes-128-ecb", None, False, False),
        (PyKCS11.CKM_AES_CBC, pattern(16, 7), iv16, "aes-128-cbc", iv16, False, False),
        (PyKCS11.CKM_AES_CBC_PAD, pattern(16, 7), iv16, "aes-128-cbc", iv16, True, False),
        (0x83000401, pattern(16, 7), None, "sm4-ecb", None, False, False),
        (0x83000402, pattern(16, 7), iv16, "sm4-cbc", iv16, False, False),
        (PyKCS11.CKM_DES_ECB, pattern(8, 7), None, "des-ecb", None, False, True),
        (PyKCS11.CKM_DES_CBC, pattern(8, 7), iv8, "des-cbc", iv8, False, True),
        (PyKCS11.CKM_DES3_CBC_PAD, pattern(24, 7), iv8, "des-ede3-cbc", iv8, True, False),
        (PyKCS11.CKM_DES3_ECB, pattern(24, 7), None, "des-ede3", None, False, False),
        (PyKCS11.CKM_DES3_CBC, pattern(24, 7), iv8, "des-ede3-cbc", iv8, False, False),
        (PyKCS11.CKM_RC2_CBC, pattern(16, 7), rc2_cbc, "rc2-cbc", iv8, False, True),
        (PyKCS11.CKM_RC4, pattern(16, 7), None, "rc4", None, False, True),
    ]
    for mechanism, key_value, parameter, name, iv, padding, legacy in cases:
        plain = pattern(45 if padding or name == "rc4" else 48, 9)
        expected = openssl_enc(name, key_value, iv, plain, padding, legacy)
        key = secret(session, key_value)
        m = PyKCS11.Mechanism(mechanism, parameter)
        check(bytes(session.encrypt(key, plain, m)) == expected, "%s one shot" % name)
        check(bytes(session.decrypt(key, expected, m)) == plain, "%s decrypt" % name)
        rv, out = raw.in_chunks(raw_session, True, mechanism, parameter, int(key.value()), plain, [5, 11, 3, 17])
        check(rv == 0 and out == expected, "%s in updates of odd sizes (rv %#x)" % (name, rv))


def interleaved(session, raw):
    key = int(secret(session, pattern(24, 1)).value())
    a, b = raw.session(), raw.session()
    plain = pattern(64, 4)
    iv_a, iv_b = pattern(8, 1), pattern(8, 2)
    check(raw.init("C_EncryptInit", a, PyKCS11.CKM_DES3_CBC, iv_a, key) == 0, "init A")
    check(raw.init("C_EncryptInit", b, PyKCS11.CKM_DES3_CBC, iv_b, key) == 0, "init B")
    out_a = out_b = b""
    for at in range(0, 64, 8):
        out_a += raw.update("C_EncryptUpdate", a, plain[at:at + 8])[1]
        out_b += raw.update("C_EncryptUpdate", b, plain[at:at + 8])[1]
    check(out_a == openssl_enc("des-ede3-cbc", pattern(24, 1), iv_a, plain), "interleaved DES3-CBC A")
    check(out_b == openssl_enc("des-ede3-cbc", pattern(24, 1), iv_b, plain), "interleaved DES3-CBC B")


def rsa(session, work):
    public, private = session.generateKeyPair(
        [(CKA_CLASS, CKO_PUBLIC_KEY), (CKA_KEY_TYPE, CKK_RSA), (CKA_TOKEN, True), (PyKCS11.CKA_MODULUS_BITS, 1024),
         (CKA_VERIFY, True), (CKA_ENCRYPT, True), (CKA_WRAP, True)],
        [(CKA_CLASS, CKO_PRIVATE_KEY), (CKA_KEY_TYPE, CKK_RSA), (CKA_TOKEN, True), (CKA_PRIVATE, True),
         (CKA_SIGN, True), (CKA_DECRYPT, True), (CKA_UNWRAP, True)],
        PyKCS11.Mechanism(PyKCS11.CKM_RSA_PKCS_KEY_PAIR_GEN))
    modulus = bytes(session.getAttributeValue(public, [CKA_MODULUS])[0])
    pem = os.path.join(work, "rsa.pem")
    result = openssl("rsa", "-RSAPublicKey_in", "-pubout", "-out", pem, "-inform", "DER",
                     data=rsa_public_der(modulus))
    check(result.returncode == 0, "public key to PEM: %s" % result.stderr)
    message = pattern(40, 6)
    block = bytes(session.sign(private, message, PyKCS11.Mechanism(PyKCS11.CKM_RSA_X9_31)))
    sig_path = os.path.join(work, "x931.sig")
    with open(sig_path, "wb") as f:
        f.write(block)
    recovered = openssl("pkeyutl", "-verifyrecover", "-pubin", "-inkey", pem, "-in", sig_path,
                        "-pkeyopt", "rsa_padding_mode:none").stdout
    # OpenSSL's X9.31 padding of the message (its signature is min(s, n - s)).
    expected = b"\x6b" + b"\xbb" * (128 - len(message) - 3) + b"\xba" + message + b"\xcc"
    n = int.from_bytes(modulus, "big")
    other = (n - int.from_bytes(recovered, "big")).to_bytes(128, "big") if recovered else b""
    check(expected in (recovered, other), "X9.31 block: %s" % recovered.hex())
    for mechanism in (PyKCS11.CKM_SHA256_RSA_PKCS, PyKCS11.CKM_RSA_PKCS):
        signature = bytes(session.sign(private, message, PyKCS11.Mechanism(mechanism)))
        check(session.verify(public, message, signature, PyKCS11.Mechanism(mechanism)), "RSA verify %#x" % mechanism)
        check(not session.verify(public, message[:-1] + b"!", signature, PyKCS11.Mechanism(mechanism)),
              "RSA verify %#x of a changed message is False" % mechanism)
    sealed = bytes(session.encrypt(public, pattern(100), PyKCS11.Mechanism(PyKCS11.CKM_RSA_PKCS)))
    check(bytes(session.decrypt(private, sealed, PyKCS11.Mechanism(PyKCS11.CKM_RSA_PKCS))) == pattern(100),
          "RSA-PKCS round trip")
    # Wrapping a secret key with the RSA key, and unwrapping it.
    wrapped_key = secret(session, pattern(16, 5))
    wrapped = bytes(session.wrapKey(public, wrapped_key, PyKCS11.Mechanism(PyKCS11.CKM_RSA_PKCS)))
    unwrapped = session.unwrapKey(private, wrapped, [(CKA_CLASS, CKO_SECRET_KEY), (CKA_KEY_TYPE, CKK_GENERIC_SECRET),
                                                     (CKA_TOKEN, False), (CKA_EXTRACTABLE, True)],
                                  PyKCS11.Mechanism(PyKCS11.CKM_RSA_PKCS))
    check(bytes(session.getAttributeValue(unwrapped, [CKA_VALUE])[0]) == pattern(16, 5), "RSA unwrap of a secret key")


def rsa_public_der(modulus):
    def length(n):
        return bytes([n]) if n < 0x80 else b"\x82" + n.to_bytes(2, "big")
    n = b"\0" + modulus if modulus[0] & 0x80 else modulus
    body = b"\x02" + length(len(n)) + n + b"\x02\x03\x01\x00\x01"
    return b"\x30" + length(len(body)) + body


def wrapping(session, work):
    wrapping_key = secret(session, pattern(24, 1))
    inner = secret(session, pattern(16, 2))
    mechanism = PyKCS11.Mechanism(PyKCS11.CKM_DES3_ECB)
    wrapped = bytes(session.wrapKey(wrapping_key, inner, mechanism))
    check(wrapped == openssl_enc("des-ede3", pattern(24, 1), None, pattern(16, 2)), "DES3 wrap")
    unwrapped = session.unwrapKey(wrapping_key, wrapped, [(CKA_CLASS, CKO_SECRET_KEY), (CKA_KEY_TYPE, CKK_DES3),
                                                          (CKA_TOKEN, False), (CKA_EXTRACTABLE, True)], mechanism)
    check(bytes(session.getAttributeValue(unwrapped, [CKA_VALUE])[0]) == pattern(16, 2), "DES3 unwrap")
    # An RSA DER private key sealed by OpenSSL, unwrapped into a private key object.
    key_path = os.path.join(work, "wrapped.pem")
    openssl("genrsa", "-out", key_path, "1024")
    der = openssl("rsa", "-in", key_path, "-outform", "DER", "-traditional").stdout
    der += b"\0" * (-len(der) % 8)
    sealed = openssl_enc("des-ede3", pattern(24, 1), None, der)
    try:
        rsa_key = session.unwrapKey(wrapping_key, sealed, [(CKA_CLASS, CKO_PRIVATE_KEY), (CKA_KEY_TYPE, CKK_RSA),
                                                           (CKA_TOKEN, False), (CKA_PRIVATE, True)], mechanism)
        modulus = bytes(session.getAttributeValue(rsa_key, [CKA_MODULUS])[0])
        expected = openssl("rsa", "-in", key_path, "-noout", "-modulus").stdout.decode().strip().split("=")[1]
        check(modulus.hex().upper() == expected, "unwrapped RSA modulus")
    except PyKCS11.PyKCS11Error as error:
        check(False, "RSA DER unwrap: %s" % error)
    try:
        session.unwrapKey(wrapping_key, pattern(32), [(CKA_CLASS, CKO_PRIVATE_KEY), (CKA_KEY_TYPE, CKK_RSA),
                                                     (CKA_TOKEN, False)], mechanism)
        check(False, "garbage unwraps")
    except PyKCS11.PyKCS11Error as error:
        check(error.value == PyKCS11.CKR_DATA_INVALID, "garbage to unwrap: %s" % error)


def derivation(session):
    base = secret(session, pattern(20))
    md5 = hashlib.md5(pattern(20)).digest()
    for mechanism, template, expected in (
            (PyKCS11.CKM_MD5_KEY_DERIVATION, [(CKA_KEY_TYPE, CKK_DES3)], md5 + b"\0" * 8),
            (PyKCS11.CKM_SHA256_KEY_DERIVATION, [(CKA_VALUE_LEN, 20)], hashlib.sha256(pattern(20)).digest()[:20])):
        derived = session.deriveKey(base, [(CKA_CLASS, CKO_SECRET_KEY), (CKA_EXTRACTABLE, True), *template],
                                    PyKCS11.Mechanism(mechanism))
        check(bytes(session.getAttributeValue(derived, [CKA_VALUE])[0]) == expected, "derived %#x" % mechanism)


def bad_input(session, raw, raw_session):
    key = int(secret(session, pattern(24)).value())
    for mechanism, parameter, expected in ((PyKCS11.CKM_DES3_CBC, pattern(7), 0x71),
                                           (PyKCS11.CKM_RC2_ECB, pattern(4), 0x71),
                                           (PyKCS11.CKM_RC2_CBC, pattern(12), 0x71),
                                           (PyKCS11.CKM_AES_CBC, pattern(33), 0x71),
                                           (PyKCS11.CKM_SHA384_KEY_DERIVATION, None, 0x70)):
        rv = raw.init("C_EncryptInit", raw_session, mechanism, parameter, key)
        check(rv == expected, "bad parameter %#x gives %#x, not %#x" % (mechanism, expected, rv))
    check(raw.init("C_EncryptInit", raw_session, 0x83000101, None, key) != 0, "SM1 is refused by the token")
    check(raw.init("C_SignInit", raw_session, PyKCS11.CKM_AES_ECB, None, key) == 0x70, "AES does not sign")
    check(raw.init("C_DigestInit", raw_session, PyKCS11.CKM_SHA384, None, 0) == 0, "SHA-384 digests without a row")
    # Operation slots: one cipher operation at a time, a length query keeps it, the other direction
    # finds none.
    s = raw.session()
    check(raw.init("C_EncryptInit", s, PyKCS11.CKM_DES3_ECB, None, key) == 0, "encrypt init")
    check(raw.init("C_EncryptInit", s, PyKCS11.CKM_DES3_ECB, None, key) == 0x90, "second encrypt init")
    check(raw.init("C_DecryptInit", s, PyKCS11.CKM_DES3_ECB, None, key) == 0x90, "decrypt init while encrypting")
    check(raw.update("C_DecryptUpdate", s, pattern(8))[0] == 0x91, "decrypt step of an encryption")
    length = ul(0)
    check(raw.lib.C_Encrypt(s, pattern(16), ul(16), None, ctypes.byref(length)) == 0 and length.value == 24,
          "length query")
    out = ctypes.create_string_buffer(24)
    length = ul(24)
    check(raw.lib.C_Encrypt(s, pattern(16), ul(16), out, ctypes.byref(length)) == 0 and length.value == 16,
          "encryption after the length query")
    check(raw.update("C_EncryptUpdate", s, pattern(8))[0] == 0x91, "the one-shot ended the operation")
    info = (ul * 3)()
    check(raw.lib.C_GetMechanismInfo(raw.slot, ul(PyKCS11.CKM_SHA384), info) == 0x70, "SHA-384 has no row")


def main():
    path, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    lib = PyKCS11.PyKCS11Lib()
    lib.load(path)
    slot = lib.getSlotList(tokenPresent=True)[0]
    check(len(lib.getMechanismList(slot)) == 47, "47 mechanisms")
    session = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
    session.login("123456")
    raw = Raw(path)
    raw_session = raw.session()
    for step in (lambda: digests(session, work), lambda: empty_digests(raw, raw_session, work),
                 lambda: ciphers(session, raw, raw_session),
                 lambda: interleaved(session, raw), lambda: sm2(session, work), lambda: rsa(session, work),
                 lambda: wrapping(session, work), lambda: derivation(session),
                 lambda: bad_input(session, raw, raw_session)):
        try:
            step()
        except PyKCS11.PyKCS11Error as error:
            check(False, "%s: %s" % (step.__code__.co_names, error))
    return report()


if __name__ == "__main__":
    sys.exit(main())
