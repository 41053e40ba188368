#!/usr/bin/python3
"""The PKCS#11 library as a ctypes and a PyKCS11 host sees it.

library_surface.py LIBRARY            exported names, function-list bytes and order
library_surface.py LIBRARY --token    also M_ calls and PyKCS11 against the token in slot 0
                                      (run inside pcscd_harness with a token whose application is
                                      BrioRSA, user PIN 123456)
"""
import ctypes
import subprocess
import sys

from test_report import check, report

V220_ORDER = """C_Initialize C_Finalize C_GetInfo C_GetFunctionList C_GetSlotList C_GetSlotInfo
C_GetTokenInfo C_GetMechanismList C_GetMechanismInfo C_InitToken C_InitPIN C_SetPIN C_OpenSession
C_CloseSession C_CloseAllSessions C_GetSessionInfo C_GetOperationState C_SetOperationState C_Login
C_Logout C_CreateObject C_CopyObject C_DestroyObject C_GetObjectSize C_GetAttributeValue
C_SetAttributeValue C_FindObjectsInit C_FindObjects C_FindObjectsFinal C_EncryptInit C_Encrypt
C_EncryptUpdate C_EncryptFinal C_DecryptInit C_Decrypt C_DecryptUpdate C_DecryptFinal C_DigestInit
C_Digest C_DigestUpdate C_DigestKey C_DigestFinal C_SignInit C_Sign C_SignUpdate C_SignFinal
C_SignRecoverInit C_SignRecover C_VerifyInit C_Verify C_VerifyUpdate C_VerifyFinal
C_VerifyRecoverInit C_VerifyRecover C_DigestEncryptUpdate C_DecryptDigestUpdate C_SignEncryptUpdate
C_DecryptVerifyUpdate C_GenerateKey C_GenerateKeyPair C_WrapKey C_UnwrapKey C_DeriveKey C_SeedRandom
C_GenerateRandom C_GetFunctionStatus C_CancelFunction C_WaitForSlotEvent""".split()

EXT_ORDER = """M_GetUserInfo M_GetExtFunctionList M_UnblockUserPin M_SetTokenLabel M_FormatToken
M_CreateContainer M_DeleteContainer M_EnumContainer M_GetContainerInfo M_WriteSectors M_ReadSectors
M_ReloadObjects M_CreateFile M_DeleteFile M_WriteFile M_ReadFile M_GetFileInfo M_GetApplicationInfo
M_SetEnumString M_ConstructMSCMapFiles M_ForceLogout M_RemoteUnblockUserPin M_GetDevCaps
M_SetInqString""".split()

def exported_names(path):
    out = subprocess.run(["nm", "-D", "--defined-only", path], check=True, capture_output=True, text=True).stdout
    return sorted(line.split()[-1] for line in out.splitlines() if line.strip())


def address(lib, name):
    return ctypes.cast(getattr(lib, name), ctypes.c_void_p).value


def check_surface(path, lib):
    check(exported_names(path) == sorted(V220_ORDER + EXT_ORDER), "exported names differ: %s" % exported_names(path))

    ptr = ctypes.c_void_p()
    check(lib.C_GetFunctionList(None) == 0x07, "C_GetFunctionList(NULL) is not CKR_ARGUMENTS_BAD")
    check(lib.C_GetFunctionList(ctypes.byref(ptr)) == 0, "C_GetFunctionList failed")
    raw = ctypes.string_at(ptr.value, 8 + 8 * len(V220_ORDER))
    check(raw[:2] == b"\x02\x02", "function list version bytes %r" % raw[:2])
    slots = (ctypes.c_void_p * len(V220_ORDER)).from_address(ptr.value + 8)
    for index, name in enumerate(V220_ORDER):
        check(slots[index] == address(lib, name), "function list entry %d is not %s" % (index, name))

    check(lib.M_GetExtFunctionList(ctypes.byref(ptr)) == 0, "M_GetExtFunctionList failed")
    check(ctypes.string_at(ptr.value, 4) == b"\x01\x00\x00\x00", "extension list version field")
    ext = (ctypes.c_void_p * len(EXT_ORDER)).from_address(ptr.value + 8)
    for index, name in enumerate(EXT_ORDER):
        check(ext[index] == address(lib, name), "extension list entry %d is not %s" % (index, name))


class UserInfo(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("remaining", ctypes.c_uint32), ("maximum", ctypes.c_uint32), ("count_low", ctypes.c_uint8),
                ("final_try", ctypes.c_uint8), ("locked", ctypes.c_uint8), ("default_pin", ctypes.c_uint8)]


def check_token(path, lib):
    ul = ctypes.c_ulong
    check(lib.C_Initialize(None) == 0, "C_Initialize")
    count = ul(0)
    check(lib.C_GetSlotList(1, None, ctypes.byref(count)) == 0 and count.value == 1, "one token slot")
    info = UserInfo()
    rv = lib.M_GetUserInfo(ul(0), ul(1), ctypes.byref(info))
    check(rv == 0 and info.maximum == 10 and info.remaining == 10 and info.default_pin == 1,
          "M_GetUserInfo: rv %#x max %d left %d default %d" % (rv, info.maximum, info.remaining, info.default_pin))
    check(lib.M_GetUserInfo(ul(7), ul(1), ctypes.byref(info)) == 0x32, "M_GetUserInfo on an unknown slot")
    caps1, caps2 = ul(0), ul(0)
    check(lib.M_GetDevCaps(ul(0), ctypes.byref(caps1), ctypes.byref(caps2)) == 0, "M_GetDevCaps")
    name = ctypes.create_string_buffer(64)
    b = [ctypes.c_ubyte() for _ in range(4)]
    state = ul(0)
    rv = lib.M_GetApplicationInfo(ul(0), name, *[ctypes.byref(x) for x in b], ctypes.byref(state))
    check(rv == 0 and name.value == b"BrioRSA", "M_GetApplicationInfo: %#x %r" % (rv, name.value))
    session = ul(0)
    check(lib.C_OpenSession(ul(0), ul(6), None, None, ctypes.byref(session)) == 0, "C_OpenSession")
    check(lib.M_SetTokenLabel(session, b"Surface   ") == 0, "M_SetTokenLabel")
    size, rights_r, rights_w = ul(0), ul(0), ul(0)
    rv = lib.M_GetFileInfo(session, b"missing", ctypes.byref(size), ctypes.byref(rights_r), ctypes.byref(rights_w))
    check(rv == 0x0A000031 and size.value == 0, "M_GetFileInfo of a missing file: %#x" % rv)
    check(lib.C_CloseSession(session) == 0, "C_CloseSession")
    check(lib.C_Finalize(None) == 0, "C_Finalize")

    import PyKCS11
    pkcs11 = PyKCS11.PyKCS11Lib()
    pkcs11.load(path)
    slots = pkcs11.getSlotList(tokenPresent=True)
    check(len(slots) == 1, "PyKCS11 slots %r" % slots)
    token = pkcs11.getTokenInfo(slots[0])
    check(token.label.strip() == "Surface", "PyKCS11 label %r" % token.label)
    session = pkcs11.openSession(slots[0], PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
    session.login("123456")
    check(len(session.generateRandom(16)) == 16, "PyKCS11 random")
    session.logout()
    session.closeSession()


def main():
    path = sys.argv[1]
    lib = ctypes.CDLL(path)
    check_surface(path, lib)
    if "--token" in sys.argv:
        check_token(path, lib)
    return report()


if __name__ == "__main__":
    sys.exit(main())
