/* The GM/T 0016 (SKF) interface of the suite's token libraries: types, structures, result codes,
 * algorithm identifiers and every exported function. C99 and C++.
 *
 * ULONG and DWORD are 32-bit as the standard has them; the structures are byte-packed. Build with
 * the flags of `pkg-config --cflags --libs velka_brio_pcsc`, or load the library with dlopen and look
 * the names up.
 */
#ifndef TOKENSUITE_SKF_H
#define TOKENSUITE_SKF_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
/* Default visibility keeps a function exported even when the library is compiled with
   -fvisibility=hidden; dlsym finds exported names alone. */
#define SKF_API __attribute__((visibility("default")))
#else
#define SKF_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Base types, with the widths the standard gives them. */
typedef uint8_t BYTE;
/* Plain char, whose signedness depends on the platform: cast to BYTE before comparing or shifting
   values from 0x80 up. */
typedef char CHAR;
/* Four bytes wide: an output such as pbDefaultPin of SKF_GetPINInfo needs a whole BOOL behind it,
   not a C++ bool. */
typedef int32_t BOOL;
typedef uint32_t UINT;
/* Not unsigned long, which has 64 bits on 64-bit Linux: with that type the structures below would
   change size, and a ULONG* output would fill half of the caller's variable. */
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef int32_t LONG;
/* The one integer type here that follows the pointer width. VLF_AddConnectedDev takes hCard as
   this type, so a 64-bit build passes a value above 32 bits uncut. */
typedef uintptr_t ULONG_PTR;
/* Not const, so a C++ caller needs a writable array or a cast for a string literal. The same type
   serves names passed in and the list buffers that the enumeration calls fill. */
typedef char* LPSTR;
typedef void* HANDLE;
#ifndef TRUE
/* TRUE and FALSE are guarded one by one, so a definition from an earlier header stays in force and
   is not redefined here. */
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef uint8_t UINT8;
typedef uint16_t UINT16;
/* The same type as ULONG, UINT and DWORD: values mix without a cast, but C++ overloads cannot tell
   them apart. */
typedef uint32_t UINT32;
typedef UINT32 FLAGS;

/* Handles carry values drawn from the library's counter, never pointers. */
typedef HANDLE DEVHANDLE;
/* The handle kinds are all void*, so the compiler accepts a container handle where an application
   handle belongs. The caller has to keep them apart. */
typedef HANDLE HAPPLICATION;
typedef HANDLE HCONTAINER;

/* In bytes: 256 * 8 = 2048 bits is the longest modulus a blob can hold. Half of it, 128 bytes,
   sizes each prime and each CRT value of the private key. */
#define MAX_RSA_MODULUS_LEN 256
/* The usual exponent 65537 is 0x010001 and needs three of these four bytes. */
#define MAX_RSA_EXPONENT_LEN 4
/* In bits, unlike the RSA limits: the structures divide by 8, so 512 gives arrays of 64 bytes. A
   coordinate of a 256-bit curve such as SM2 needs 32 of them. */
#define ECC_MAX_XCOORDINATE_BITS_LEN 512
#define ECC_MAX_YCOORDINATE_BITS_LEN 512
#define ECC_MAX_MODULUS_BITS_LEN 512
/* In bytes. SM4 has a 16-byte block and so needs 16 of the 32; IVLen in BLOCKCIPHERPARAM carries
   the count in use. */
#define MAX_IV_LEN 32
/* Sizes FileName in FILEATTRIBUTE, where a zero-terminated name has room for 31 characters. */
#define MAX_FILE_NAME_SIZE 32
#define MAX_FILE_CONTAINER_NAME_SIZE 64

#pragma pack(push, 1)

/* The one-byte packing in force up to pack(pop) must be the same in caller and library, or their
   field offsets differ. It also leaves some ULONG fields at unaligned addresses: copy such a field
   by value or with memcpy rather than through a ULONG*. */
typedef struct Struct_Version {
    BYTE major;
    BYTE minor;
} VERSION;

/* 294 bytes: 198 for the versions and texts, 32 for the eight ULONG fields and 64 reserved.
   AlgSymCap therefore starts at offset 198, which is not a multiple of 4. */
typedef struct Struct_DEVINFO {
    VERSION Version;
    /* A fixed-size field, like the three texts after it: bound a read by the array size, since the
       type does not promise a terminating zero. */
    CHAR Manufacturer[64];
    CHAR Issuer[64];
    CHAR Label[32];
    CHAR SerialNumber[32];
    VERSION HWVersion;
    VERSION FirmwareVersion;
    /* Symmetric, asymmetric and hash algorithms need a word each because their identifiers share
       bits: SGD_SM3 is 0x1, which is also the mode bit in SGD_SM4_ECB, 0x401. */
    ULONG AlgSymCap;
    ULONG AlgAsymCap;
    ULONG AlgHashCap;
    ULONG DevAuthAlgId;
    ULONG TotalSpace;
    ULONG FreeSpace;
    ULONG MaxECCBufferSize;
    ULONG MaxBufferSize;
    /* Counts towards the 294 bytes: a field added here has to be taken out of this array, or
       callers built with the old size get a write past their structure. */
    BYTE Reserved[64];
} DEVINFO, *PDEVINFO;

/* 268 bytes for any key length, as the arrays have a fixed size. BitLen tells how much of Modulus
   counts: 1024 bits take 128 of the 256 bytes. */
typedef struct Struct_RSAPUBLICKEYBLOB {
    ULONG AlgID;
    ULONG BitLen;
    BYTE Modulus[MAX_RSA_MODULUS_LEN];
    BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
} RSAPUBLICKEYBLOB, *PRSAPUBLICKEYBLOB;

/* 1164 bytes: the same first 268 as RSAPUBLICKEYBLOB, 256 for the private exponent and 5 * 128 for
   the CRT values. It holds secret key parts, so wipe a copy once it is no longer needed. */
typedef struct Struct_RSAPRIVATEKEYBLOB {
    ULONG AlgID;
    ULONG BitLen;
    BYTE Modulus[MAX_RSA_MODULUS_LEN];
    BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
    BYTE PrivateExponent[MAX_RSA_MODULUS_LEN];
    BYTE Prime1[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime2[MAX_RSA_MODULUS_LEN / 2];
    /* The CRT values belong to the primes in their order: d mod (p - 1), d mod (q - 1), and the
       inverse of q mod p in Coefficient. Swapping Prime1 and Prime2 alone would make CRT results
       wrong. */
    BYTE Prime1Exponent[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime2Exponent[MAX_RSA_MODULUS_LEN / 2];
    BYTE Coefficient[MAX_RSA_MODULUS_LEN / 2];
} RSAPRIVATEKEYBLOB, *PRSAPRIVATEKEYBLOB;

/* 132 bytes. Both arrays keep their full 64 bytes for any curve, so YCoordinate starts at offset
   68 even when BitLen is 256. */
typedef struct Struct_ECCPUBLICKEYBLOB {
    ULONG BitLen;
    BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE YCoordinate[ECC_MAX_YCOORDINATE_BITS_LEN / 8];
} ECCPUBLICKEYBLOB, *PECCPUBLICKEYBLOB;

/* 68 bytes, with no public part: SKF_ImportExtECCKeyPair therefore takes an ECCPUBLICKEYBLOB
   beside it. */
typedef struct Struct_ECCPRIVATEKEYBLOB {
    ULONG BitLen;
    BYTE PrivateKey[ECC_MAX_MODULUS_BITS_LEN / 8];
} ECCPRIVATEKEYBLOB, *PECCPRIVATEKEYBLOB;

/* A fixed head of 164 bytes followed by a ciphertext of variable length. sizeof gives 165, as it
   counts the one declared byte of Cipher. */
typedef struct Struct_ECCCIPHERBLOB {
    BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE YCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    /* 32 bytes is the length of an SM3 digest, the check value inside an SM2 ciphertext. */
    BYTE HASH[32];
    /* Counts the bytes in Cipher alone. In SM2 that equals the plaintext length, since the point
       and the hash have fields of their own. */
    ULONG CipherLen;
    /* First byte of a tail of CipherLen bytes: allocate sizeof(ECCCIPHERBLOB) - 1 + CipherLen. A
       16-byte session key needs 165 - 1 + 16 = 180 bytes. Plain structure assignment copies one
       byte of the tail, so use memcpy with the full length. */
    BYTE Cipher[1];
} ECCCIPHERBLOB, *PECCCIPHERBLOB;

/* 128 bytes of raw r and s, not the DER sequence that X.509 and many libraries use, so convert
   between the two. It has no BitLen: the curve size must be known from the key. */
typedef struct Struct_ECCSIGNATUREBLOB {
    BYTE r[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE s[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
} ECCSIGNATUREBLOB, *PECCSIGNATUREBLOB;

/* 44 bytes. SKF_EncryptInit and SKF_DecryptInit take it by value and SKF_MacInit by pointer; a
   function type declared for dlsym has to follow that difference. */
typedef struct Struct_BLOCKCIPHERPARAM {
    BYTE IV[MAX_IV_LEN];
    /* In bytes, and at most MAX_IV_LEN, the size of IV. ECB uses no IV. */
    ULONG IVLen;
    /* In the standard 0 is no padding and 1 is PKCS#5. Without padding, ECB and CBC need a total
       input that is a multiple of the block: 32 bytes fit SM4, 33 do not. */
    ULONG PaddingType;
    /* In bits, where IVLen counts bytes. It concerns the feedback modes, CFB and OFB. */
    ULONG FeedBitLen;
} BLOCKCIPHERPARAM, *PBLOCKCIPHERPARAM;

/* An encrypted key pair for SKF_ImportECCKeyPair, in two layers: a symmetric key encrypts the
   private key, and ECCCipherBlob holds that symmetric key encrypted under an SM2 public key. */
typedef struct SKF_ENVELOPEDKEYBLOB {
    ULONG Version;
    /* Names the cipher that encrypted cbEncryptedPriKey, not the algorithm of the key pair being
       imported. */
    ULONG ulSymmAlgID;
    ULONG ulBits;
    BYTE cbEncryptedPriKey[64];
    /* The public half travels in clear, next to the encrypted private half. */
    ECCPUBLICKEYBLOB PubKey;
    /* Has to stay last, because its Cipher tail runs past the declared end. It starts at offset
       208, so with a 16-byte symmetric key the whole blob takes 208 + 180 = 388 bytes, not the 373
       of sizeof. */
    ECCCIPHERBLOB ECCCipherBlob;
} ENVELOPEDKEYBLOB, *PENVELOPEDKEYBLOB;

typedef struct Struct_FILEATTRIBUTE {
    CHAR FileName[MAX_FILE_NAME_SIZE];
    ULONG FileSize;
    /* ReadRights and WriteRights take the SECURE_ values defined below, as do the rights given to
       SKF_CreateFile. */
    ULONG ReadRights;
    ULONG WriteRights;
} FILEATTRIBUTE, *PFILEATTRIBUTE;

#pragma pack(pop)

/* Result codes. */
#define SAR_OK 0x00000000u
/* The error codes run without a gap from 0x0A000001 to 0x0A000032, 50 values. Read as a signed
   LONG they are still positive, so test for failure with != SAR_OK, never with < 0. */
#define SAR_FAIL 0x0A000001u
#define SAR_UNKNOWNERR 0x0A000002u
#define SAR_NOTSUPPORTYETERR 0x0A000003u
#define SAR_FILEERR 0x0A000004u
#define SAR_INVALIDHANDLEERR 0x0A000005u
#define SAR_INVALIDPARAMERR 0x0A000006u
#define SAR_READFILEERR 0x0A000007u
#define SAR_WRITEFILEERR 0x0A000008u
#define SAR_NAMELENERR 0x0A000009u
#define SAR_KEYUSAGEERR 0x0A00000Au
#define SAR_MODULUSLENERR 0x0A00000Bu
#define SAR_NOTINITIALIZEERR 0x0A00000Cu
#define SAR_OBJERR 0x0A00000Du
#define SAR_MEMORYERR 0x0A00000Eu
#define SAR_TIMEOUTERR 0x0A00000Fu
#define SAR_INDATALENERR 0x0A000010u
#define SAR_INDATAERR 0x0A000011u
#define SAR_GENRANDERR 0x0A000012u
#define SAR_HASHOBJERR 0x0A000013u
#define SAR_HASHERR 0x0A000014u
#define SAR_GENRSAKEYERR 0x0A000015u
#define SAR_RSAMODULUSLENERR 0x0A000016u
#define SAR_CSPIMPRTPUBKEYERR 0x0A000017u
#define SAR_RSAENCERR 0x0A000018u
#define SAR_RSADECERR 0x0A000019u
#define SAR_HASHNOTEQUALERR 0x0A00001Au
#define SAR_KEYNOTFOUNTERR 0x0A00001Bu
#define SAR_CERTNOTFOUNTERR 0x0A00001Cu
#define SAR_NOTEXPORTERR 0x0A00001Du
#define SAR_DECRYPTPADERR 0x0A00001Eu
#define SAR_MACLENERR 0x0A00001Fu
/* Concerns the caller's output buffer, where SAR_INDATALENERR concerns the length of the input. */
#define SAR_BUFFER_TOO_SMALL 0x0A000020u
#define SAR_KEYINFOTYPEERR 0x0A000021u
#define SAR_NOT_EVENTERR 0x0A000022u
#define SAR_DEVICE_REMOVED 0x0A000023u
/* A wrong PIN uses up one of the limited attempts, so do not retry in a loop with the same PIN:
   that ends in SAR_PIN_LOCKED. */
#define SAR_PIN_INCORRECT 0x0A000024u
#define SAR_PIN_LOCKED 0x0A000025u
#define SAR_PIN_INVALID 0x0A000026u
#define SAR_PIN_LEN_RANGE 0x0A000027u
#define SAR_USER_ALREADY_LOGGED_IN 0x0A000028u
#define SAR_USER_PIN_NOT_INITIALIZED 0x0A000029u
#define SAR_USER_TYPE_INVALID 0x0A00002Au
#define SAR_APPLICATION_NAME_INVALID 0x0A00002Bu
#define SAR_APPLICATION_EXISTS 0x0A00002Cu
#define SAR_USER_NOT_LOGGED_IN 0x0A00002Du
#define SAR_APPLICATION_NOT_EXISTS 0x0A00002Eu
#define SAR_FILE_ALREADY_EXIST 0x0A00002Fu
#define SAR_NO_ROOM 0x0A000030u
#define SAR_FILE_NOT_EXIST 0x0A000031u
#define SAR_REACH_MAX_CONTAINER_COUNT 0x0A000032u

/* Symmetric algorithms. */
#define SGD_SM1_ECB 0x00000101u
/* The low byte has one bit for the mode: 0x01 ECB, 0x02 CBC, 0x04 CFB, 0x08 OFB, 0x10 MAC. The
   byte above it has one bit for the cipher, so SGD_SMS4_CBC is 0x400 | 0x02 = 0x402. */
#define SGD_SM1_CBC 0x00000102u
#define SGD_SM1_CFB 0x00000104u
#define SGD_SM1_OFB 0x00000108u
#define SGD_SM1_MAC 0x00000110u
/* The cipher bit moves from 0x100 for SM1 to 0x200 here and 0x400 for SMS4; the mode bits stay the
   same. */
#define SGD_SSF33_ECB 0x00000201u
#define SGD_SSF33_CBC 0x00000202u
#define SGD_SSF33_CFB 0x00000204u
#define SGD_SSF33_OFB 0x00000208u
#define SGD_SSF33_MAC 0x00000210u
#define SGD_SMS4_ECB 0x00000401u
#define SGD_SMS4_CBC 0x00000402u
#define SGD_SMS4_CFB 0x00000404u
#define SGD_SMS4_OFB 0x00000408u
#define SGD_SMS4_MAC 0x00000410u
/* SMS4 and SM4 name the same cipher and the same values, so a switch with a case for both
   spellings does not compile. */
#define SGD_SM4_ECB SGD_SMS4_ECB
#define SGD_SM4_CBC SGD_SMS4_CBC
#define SGD_SM4_CFB SGD_SMS4_CFB
#define SGD_SM4_OFB SGD_SMS4_OFB
#define SGD_SM4_MAC SGD_SMS4_MAC

/* Asymmetric algorithms. */
#define SGD_RSA 0x00010000u
/* The three SM2 identifiers share 0x20000 and differ in one bit: 0x100 for signing, 0x200 for key
   agreement and 0x400 for encryption. */
#define SGD_SM2_1 0x00020100u
#define SGD_SM2_2 0x00020200u
#define SGD_SM2_3 0x00020400u

/* Hash algorithms. */
#define SGD_SM3 0x00000001u
#define SGD_SHA1 0x00000002u
#define SGD_SHA256 0x00000004u

/* PIN types and access rights. */
#define ADMIN_TYPE 0
/* A value for the ulPINType parameters. ADMIN_TYPE is 0, so a zeroed variable selects the
   administrator, not the user. */
#define USER_TYPE 1
#define SECURE_NEVER_ACCOUNT 0x00000000u
#define SECURE_ADM_ACCOUNT 0x00000001u
/* One bit per role: administrator 0x01 and user 0x10, so 0x11 admits both. */
#define SECURE_USER_ACCOUNT 0x00000010u
/* Contains both role bits: a test such as rights & SECURE_USER_ACCOUNT is also true for this
   value. */
#define SECURE_ANYONE_ACCOUNT 0x000000FFu

/* Device states. */
#define DEV_ABSENT_STATE 0x00000000u
#define DEV_PRESENT_STATE 0x00000001u
/* A third value, not a flag: a state other than 0 does not yet mean that the device is present.
   Compare with DEV_PRESENT_STATE. */
#define DEV_UNKNOW_STATE 0x00000002u

/* Devices. */
SKF_API ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize);
/* First step of the handle chain: the device handle opens an application, and the application
   handle opens a container. Close them in the reverse order. */
SKF_API ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev);
SKF_API ULONG SKF_DisConnectDev(DEVHANDLE hDev);
/* Takes a name instead of a handle, so it can be asked before SKF_ConnectDev. The state arrives in
   pulDevState; the return value tells whether the query itself worked. */
SKF_API ULONG SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState);
SKF_API ULONG SKF_SetLabel(DEVHANDLE hDev, LPSTR szLabel);
SKF_API ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo);
/* In the standard the timeout is in milliseconds, and 0xFFFFFFFF waits without limit. */
SKF_API ULONG SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut);
/* Call it on every path after a successful SKF_LockDev, error paths included, or other users of
   the device stay shut out. */
SKF_API ULONG SKF_UnlockDev(DEVHANDLE hDev);
SKF_API ULONG SKF_BeginTransaction(DEVHANDLE hDev);
SKF_API ULONG SKF_EndTransaction(DEVHANDLE hDev);
SKF_API ULONG SKF_Transmit(DEVHANDLE hDev, BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData, ULONG* pulDataLen);
SKF_API ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen);
SKF_API ULONG SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent);
/* The standard's SKF_WaitForDevEvent blocks its thread, so this call has to come from another one.
   It takes no argument that could pick out a single wait. */
SKF_API ULONG SKF_CancelWaitForDevEvent(void);
SKF_API ULONG SKF_GetLastDevError(void);
SKF_API ULONG VLF_GetDevInfo(DEVHANDLE hDev, char* szFirst, char* szSecond);
SKF_API ULONG VLF_SetEnumDeviceString(const char* szDeviceFilter, const char* szOemName);
/* The blob has room for a modulus of 256 bytes, so a DER key above 2048 bits cannot be represented
   in it. */
SKF_API ULONG VLF_X509Der2RSAPRIVATEKEYBLOB(BYTE* pbDer, ULONG ulDerLen, RSAPRIVATEKEYBLOB* pBlob);

/* Applications. */
SKF_API ULONG SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount,
                                    LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                    HAPPLICATION* phApplication);
/* In the standard a null list asks for the size in pulSize. The names are each zero-terminated and
   one more zero ends the list: "A" and "AB" take 2 + 3 + 1 = 6 bytes. SKF_EnumDev,
   SKF_EnumContainer and SKF_EnumFiles use the same form. */
SKF_API ULONG SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize);
SKF_API ULONG SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName);
SKF_API ULONG SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication);
/* Close the containers opened through this application first, as their handles depend on it. */
SKF_API ULONG SKF_CloseApplication(HAPPLICATION hApplication);
SKF_API ULONG SKF_GetApplicationInfoEx(HAPPLICATION hApplication, BYTE* pbInfo0, BYTE* pbInfo1, BYTE* pbInfo2,
                                       BYTE* pbInfo3, ULONG* pulInfo4);
/* The four ulAttr values stand before the output, so phApplication is the twelfth argument here
   and the eighth in SKF_CreateApplication. */
SKF_API ULONG VLF_CreateApplicationEx(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount,
                                      LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                      ULONG ulAttr1, ULONG ulAttr2, ULONG ulAttr3, ULONG ulAttr4,
                                      HAPPLICATION* phApplication);
SKF_API ULONG SKF_CreateApplicationEx(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount,
                                      LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                      ULONG ulAttr1, ULONG ulAttr2, ULONG ulAttr3, ULONG ulAttr4,
                                      HAPPLICATION* phApplication);

/* PINs and device authentication. */
SKF_API ULONG SKF_DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen);
SKF_API ULONG SKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen);
/* The login belongs to this application, not to the whole device. After a wrong PIN, pulRetryCount
   receives the attempts that remain. */
SKF_API ULONG SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG* pulRetryCount);
SKF_API ULONG SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,
                            ULONG* pulRetryCount);
SKF_API ULONG SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                             ULONG* pulRemainRetryCount, BOOL* pbDefaultPin);
/* The PIN checked here is the administrator's, so pulRetryCount concerns that PIN and not the user
   PIN being unblocked. */
SKF_API ULONG SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN, ULONG* pulRetryCount);
SKF_API ULONG SKF_GenRemoteUnblockRequest(HAPPLICATION hApplication, BYTE* pbRandom, ULONG ulRandomLen);
SKF_API ULONG SKF_RemoteUnblockPIN(HAPPLICATION hApplication, BYTE* pbUnblockData, ULONG ulUnblockDataLen,
                                   ULONG* pulRetryCount);
/* Ends the login on the application: operations that need a PIN require a new SKF_VerifyPIN
   afterwards. */
SKF_API ULONG SKF_ClearSecureState(HAPPLICATION hApplication);
/* The PIN is a byte array with its length, not a zero-terminated string: leave the terminator out
   of ulPinLen. */
SKF_API ULONG SKF_VerifyPinMS(HAPPLICATION hApplication, ULONG ulPINType, BYTE* pbPin, ULONG ulPinLen,
                              ULONG* pulRetryCount);
SKF_API ULONG SKF_ChangePinMS(HAPPLICATION hApplication, ULONG ulPINType, BYTE* pbOldPin, ULONG ulOldPinLen,
                              BYTE* pbNewPin, ULONG ulNewPinLen, ULONG* pulRetryCount);
/* Mixes two forms: the administrator PIN comes as bytes with a length, the new user PIN as a
   zero-terminated string. */
SKF_API ULONG SKF_UnblockPinMS(HAPPLICATION hApplication, BYTE* pbAdminPin, ULONG ulAdminPinLen,
                               LPSTR szNewUserPIN, ULONG* pulRetryCount);
SKF_API ULONG SKF_UnloadUPIN(HAPPLICATION hApplication, LPSTR szPIN);

/* Containers and certificates. */
SKF_API ULONG SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer);
SKF_API ULONG SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer);
SKF_API ULONG SKF_CloseContainer(HCONTAINER hContainer);
/* Takes the application and a name, not a container handle. Close an open handle to the container
   first. */
SKF_API ULONG SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName);
SKF_API ULONG SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize);
/* In the standard 0 is an empty container, 1 RSA and 2 ECC. The answer decides which blob
   SKF_ExportPublicKey delivers. */
SKF_API ULONG SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType);
SKF_API ULONG SKF_GetContainerInfo(HCONTAINER hContainer, BYTE* pbType, ULONG* pulValue1, ULONG* pulValue2,
                                   BYTE* pbFlag1, BYTE* pbFlag2);
SKF_API ULONG SKF_SetContainerExInfo(HCONTAINER hContainer, ULONG ulTag, ULONG ulDataLen, BYTE* pbData);
/* ulDataLen is passed by value, so the call has no way to report a shorter length: the caller has
   to know the size of the entry. */
SKF_API ULONG SKF_GetContainerExInfo(HCONTAINER hContainer, ULONG ulTag, ULONG ulDataLen, BYTE* pbData);
/* A container can hold two key pairs. In the standard bSignFlag TRUE selects the signing pair and
   FALSE the encryption pair; the same flag serves the export and delete calls below. */
SKF_API ULONG SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG ulCertLen);
SKF_API ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen);
/* pbBlob is untyped: it receives an RSAPUBLICKEYBLOB of 268 bytes or an ECCPUBLICKEYBLOB of 132,
   depending on the container. A buffer of 268 bytes holds either. */
SKF_API ULONG SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen);
SKF_API ULONG SKF_DeleteCertificate(HCONTAINER hContainer, BOOL bSignFlag);
SKF_API ULONG SKF_DeleteKeyPair(HCONTAINER hContainer, BOOL bSignFlag);

/* Files. */
SKF_API ULONG SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize, ULONG ulReadRights,
                             ULONG ulWriteRights);
SKF_API ULONG SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName);
SKF_API ULONG SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize);
SKF_API ULONG SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE* pFileInfo);
/* Use the count in pulOutLen, not ulSize, as the number of bytes read: a read near the end of the
   file can be shorter. */
SKF_API ULONG SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize,
                           BYTE* pbOutData, ULONG* pulOutLen);
SKF_API ULONG SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE* pbData,
                            ULONG ulSize);
SKF_API ULONG SKF_SetFileInfo(HAPPLICATION hApplication, LPSTR szFileName, BYTE* pbInfo);
SKF_API ULONG SKF_EncryptReadFile(HANDLE hKey, LPSTR szFileName, ULONG ulOffset, ULONG ulSize, BYTE* pbOutData,
                                  ULONG* pulOutLen);
SKF_API ULONG SKF_EncryptWriteFile(HANDLE hKey, LPSTR szFileName, ULONG ulOffset, BYTE* pbData, ULONG ulSize);

/* Fingerprints. */
SKF_API ULONG SKF_InitializeFinger(HAPPLICATION hApplication, ULONG ulSetting1, ULONG ulSetting2,
                                   ULONG ulSetting3, ULONG ulSetting4);
SKF_API ULONG SKF_EnrollFingerInit(HAPPLICATION hApplication, ULONG ulPINType, ULONG ulFingerId);
SKF_API ULONG SKF_EnrollFinger(HAPPLICATION hApplication, ULONG ulPINType, ULONG ulFingerId, ULONG* pulProgress);
SKF_API ULONG SKF_VerifyFingerInit(HAPPLICATION hApplication, ULONG ulPINType);
SKF_API ULONG SKF_VerifyFinger(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulFingerId,
                               ULONG* pulRetryCount);
SKF_API ULONG SKF_TestFinger(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulFingerId);
SKF_API ULONG SKF_DeleteFinger(HAPPLICATION hApplication, ULONG ulPINType, ULONG ulFingerId);
SKF_API ULONG SKF_GetFingerInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulInfo0, ULONG* pulInfo1,
                                ULONG* pulInfo2, ULONG* pulInfo3, BYTE* pbRecord, ULONG* pulRecordLen);
SKF_API ULONG SKF_CleanAllFingers(DEVHANDLE hDev);
SKF_API ULONG SKF_UnblockFinger(HAPPLICATION hApplication, ULONG ulPINType);
SKF_API ULONG SKF_EnableFinger(HAPPLICATION hApplication, ULONG ulPINType, ULONG ulEnable);
SKF_API ULONG SKF_CancelEnrollFinger(HAPPLICATION hApplication);

/* Vendor exports. */
SKF_API ULONG VLF_GetDeviceCount(DEVHANDLE* phDevs);
SKF_API ULONG VLF_FormatDev(DEVHANDLE hDev, DEVINFO* pDevInfo, BYTE* pbKey, ULONG ulUnused, ULONG ulRetry1,
                            ULONG ulRetry2, ULONG ulOption);
SKF_API ULONG VLF_FormatAllDev(DEVINFO* pDevInfo, BYTE* pbKey, ULONG ulKeyLen, LPSTR szOemText, BYTE* pbRetry1,
                               BYTE* pbRetry2, ULONG* pulCount);
SKF_API ULONG SKF_FormatDev(DEVHANDLE hDev);
SKF_API ULONG VLF_DevAuth(DEVHANDLE hDev, BYTE* pbKey, ULONG ulLen);
SKF_API ULONG VLF_GetFSMaxCap(DEVHANDLE hDev, ULONG* pulCapacity);
SKF_API ULONG VLF_GetDevFormatStatus(DEVHANDLE hDev, ULONG* pulStatus);
SKF_API ULONG VLF_GetRawHWSN(DEVHANDLE hDev, BYTE* pbSerial, ULONG* pulLen);
SKF_API ULONG VLF_ReadOemInfo(DEVHANDLE hDev, ULONG ulOffset, ULONG ulLen, BYTE* pbData, ULONG* pulLen);
SKF_API ULONG VLF_WriteOemInfo(DEVHANDLE hDev, ULONG ulOffset, ULONG ulLen, BYTE* pbData);
SKF_API ULONG VLF_WriteSectors(DEVHANDLE hDev, ULONG ulFirstSector, ULONG ulCount, BYTE* pbData);
/* ulCount counts sectors, not bytes: pbData needs room for ulCount times the sector size. */
SKF_API ULONG VLF_ReadSectors(DEVHANDLE hDev, ULONG ulFirstSector, ULONG ulCount, BYTE* pbData);
SKF_API ULONG VLF_EraseFirmware(DEVHANDLE hDev);
SKF_API ULONG VLF_LockDev(DEVHANDLE hDev, BYTE* pbData, ULONG ulLen);
SKF_API ULONG VLF_LedControl(DEVHANDLE hDev, ULONG ulMode, ULONG ulValue);
SKF_API ULONG VLF_SetUSBVIDPID(DEVHANDLE hDev, ULONG ulVid, ULONG ulPid);
SKF_API ULONG VLF_SetInquiryString(DEVHANDLE hDev, LPSTR szVendor, LPSTR szProduct);
SKF_API ULONG VLF_SetHIDBubble(DEVHANDLE hDev, BYTE* pbData, ULONG ulLen);
SKF_API ULONG VLF_SetSerialNumber(DEVHANDLE hDev, BYTE* pbSerial, ULONG ulLen);
SKF_API ULONG VLF_GetDeviceType(DEVHANDLE hDev, ULONG* pulType);
SKF_API ULONG VLF_GetDevOSHandle(DEVHANDLE hDev, ULONG* pulHandle);
SKF_API ULONG VLF_AddConnectedDev(LPSTR szReaderName, ULONG_PTR hCard, DEVHANDLE* phDev);
/* The spelling with three t's is the exported name: dlsym finds the function under no other. */
SKF_API ULONG VLF_SetApplicationExtAtttr(HAPPLICATION hApplication, ULONG ulAttr);
SKF_API ULONG VLF_Ble_SetBroadcastName(DEVHANDLE hDev, LPSTR szName, ULONG ulValue);
SKF_API ULONG VLF_Ble_GetBroadcastName(DEVHANDLE hDev, BYTE* pbName);
SKF_API ULONG VLF_Ble_SetAuthCode(DEVHANDLE hDev, BYTE* pbCode, ULONG ulLen);
SKF_API ULONG VLF_Ble_SetLogo(DEVHANDLE hDev, BYTE* pbLogo, ULONG ulLen);
SKF_API ULONG VLF_SetReaderSettings(DEVHANDLE hDev, BYTE* pbSettings1, ULONG ulLen1, BYTE* pbSettings2,
                                    ULONG ulLen2, ULONG ulApply);
SKF_API ULONG VLF_GenRemoteUnlockResponse(BYTE* pbChallenge, LPSTR szAdminPin, LPSTR szNewUserPin, BYTE* pbOut,
                                          ULONG* pulLen);

SKF_API ULONG VLF_GetDeviceCaps(DEVHANDLE hDev, DEVINFO* pDevInfo, ULONG* pulCaps, ULONG* pulCaps2);

/* RSA. */
SKF_API ULONG SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob);
SKF_API ULONG SKF_GenRSAKeyPairEx(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob);
/* Hands the private key to the caller's memory, where SKF_GenRSAKeyPair returns just the public
   half. Wipe the blob after use. */
SKF_API ULONG SKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob);
/* Two inputs in two layers: pbWrappedKey holds a symmetric key, and that key, used with
   ulSymAlgId, decrypts the key pair in pbEncryptedData. */
SKF_API ULONG SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey,
                                   ULONG ulWrappedKeyLen, BYTE* pbEncryptedData, ULONG ulEncryptedDataLen);
SKF_API ULONG SKF_ImportRSAKeyPairDER(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey,
                                      ULONG ulWrappedKeyLen, BYTE* pbEncryptedData, ULONG ulEncryptedDataLen);
SKF_API ULONG SKF_ImportExtRSAKeyPair(HCONTAINER hContainer, ULONG ulKeySpec, RSAPRIVATEKEYBLOB* pBlob);
/* An RSA signature is as long as the modulus: 256 bytes for a 2048-bit key. */
SKF_API ULONG SKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                              ULONG* pulSignLen);
SKF_API ULONG SKF_RSASignEx(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulHashId, BYTE* pbData,
                            ULONG ulDataLen, BYTE* pbSignature, ULONG* pulSignLen);
/* A bad signature shows up in the return value alone, as there is no output parameter: accept the
   data on SAR_OK and on nothing else. */
SKF_API ULONG SKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pBlob, BYTE* pbData, ULONG ulDataLen,
                            BYTE* pbSignature, ULONG ulSignLen);
SKF_API ULONG SKF_ExtRSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pBlob, ULONG ulHashId, BYTE* pbData,
                               ULONG ulDataLen, BYTE* pbSignature, ULONG ulSignLen);
/* Takes the public key from the container, chosen by ulKeySpec; SKF_RSAVerify and SKF_ExtRSAVerify
   take it from a blob. */
SKF_API ULONG SKF_RSAVerifyEx(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulHashId, BYTE* pbData,
                              ULONG ulDataLen, BYTE* pbSignature, ULONG ulSignLen);
SKF_API ULONG SKF_RSAEncrypt(HCONTAINER hContainer, ULONG ulKeySpec, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut,
                             ULONG* pulOutLen);
SKF_API ULONG SKF_RSADecrypt(HCONTAINER hContainer, ULONG ulKeySpec, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut,
                             ULONG* pulOutLen);
SKF_API ULONG SKF_RSAPrvKeyDecrypt(HCONTAINER hContainer, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut,
                                   ULONG* pulOutLen);
SKF_API ULONG SKF_RSAPublicOperation(HCONTAINER hContainer, ULONG ulKeySpec, BYTE* pbIn, ULONG ulInLen,
                                     BYTE* pbOut, ULONG* pulOutLen);
SKF_API ULONG SKF_RSAPrivateOperation(HCONTAINER hContainer, ULONG ulKeySpec, BYTE* pbIn, ULONG ulInLen,
                                      BYTE* pbOut, ULONG* pulOutLen);
/* RSA itself requires that the input, read as a number, is smaller than the modulus. */
SKF_API ULONG SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pBlob, BYTE* pbIn, ULONG ulInLen,
                                        BYTE* pbOut, ULONG* pulOutLen);
SKF_API ULONG SKF_ExtRSAEncrypt(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pBlob, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut,
                                ULONG* pulOutLen);
SKF_API ULONG SKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, RSAPRIVATEKEYBLOB* pBlob, BYTE* pbIn, ULONG ulInLen,
                                        BYTE* pbOut, ULONG* pulOutLen);
SKF_API ULONG SKF_RSASignDataInteractive(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulHashId, BYTE* pbData,
                                         ULONG ulDataLen, ULONG ulTimeOut, BYTE* pbSignature,
                                         ULONG* pulSignLen);
SKF_API ULONG SKF_RSASignDataInteractiveCancel(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulHashId);
/* Gives two results: the key wrapped for pPubKey in pbData, as long as the modulus, and a handle
   for using the key here. Release the handle with SKF_CloseHandle. */
SKF_API ULONG SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, RSAPUBLICKEYBLOB* pPubKey,
                                      BYTE* pbData, ULONG* pulDataLen, HANDLE* phSessionKey);
SKF_API ULONG SKF_RSAExportSessionKeyByHandle(HANDLE hSessionKey, RSAPUBLICKEYBLOB* pPubKey, BYTE* pbData,
                                              ULONG* pulDataLen);

/* SM2. */
SKF_API ULONG SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob);
SKF_API ULONG SKF_ImportECCKeyPair(HCONTAINER hContainer, ENVELOPEDKEYBLOB* pEnvelopedKeyBlob);
SKF_API ULONG SKF_ImportExtECCKeyPair(HCONTAINER hContainer, ULONG ulKeySpec, ECCPUBLICKEYBLOB* pPubBlob,
                                      ECCPRIVATEKEYBLOB* pPriBlob);
SKF_API ULONG SKF_GenExtECCKeyPair(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pPubBlob, ECCPRIVATEKEYBLOB* pPriBlob);
/* Signs a digest, not the message: for SM2 with SM3 that is 32 bytes. Compute it through
   SKF_DigestInit with the signer's public key and ID, or other SM2 software will reject the
   signature. */
SKF_API ULONG SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbDigest, ULONG ulDigestLen,
                              ECCSIGNATUREBLOB* pSignature);
SKF_API ULONG SKF_ECCSignDataEx(HCONTAINER hContainer, ULONG ulKeySpec, BYTE* pbDigest, ULONG ulDigestLen,
                                ECCSIGNATUREBLOB* pSignature);
SKF_API ULONG SKF_ECCSignDataInteractive(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulTimeOut,
                                         BYTE* pbDigest, ULONG ulDigestLen, ECCSIGNATUREBLOB* pSignature);
SKF_API ULONG SKF_ECCSignDataInteractiveCancel(HCONTAINER hContainer, ULONG ulKeySpec);
/* pbData is the same digest that was signed, made with the same public key and ID. As with RSA,
   the verdict is the return value. */
SKF_API ULONG SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pBlob, BYTE* pbData, ULONG ulDataLen,
                            ECCSIGNATUREBLOB* pSignature);
SKF_API ULONG SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pBlob, BYTE* pbData, ULONG ulDataLen,
                               ECCSIGNATUREBLOB* pSignature);
SKF_API ULONG SKF_ExtECCSign(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pBlob, BYTE* pbData, ULONG ulDataLen,
                             ECCSIGNATUREBLOB* pSignature);
SKF_API ULONG SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pBlob, ECCCIPHERBLOB* pCipher,
                                BYTE* pbPlainText, ULONG* pulPlainTextLen);
/* No buffer size is passed for pCipher, so allocate the tail beforehand: 164 + ulPlainTextLen
   bytes, which is 196 for 32 bytes of plaintext. */
SKF_API ULONG SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pBlob, BYTE* pbPlainText,
                                ULONG ulPlainTextLen, ECCCIPHERBLOB* pCipher);
SKF_API ULONG SKF_ECCPrvKeyDecrypt(HCONTAINER hContainer, ECCCIPHERBLOB* pCipher, BYTE* pbPlainText,
                                   ULONG* pulPlainTextLen);
SKF_API ULONG SKF_ECCDecrypt(HCONTAINER hContainer, ECCCIPHERBLOB* pCipher, BYTE* pbPlainText,
                             ULONG* pulPlainTextLen);
SKF_API ULONG SKF_ECCPrvKeyDecryptEx(HCONTAINER hContainer, ULONG ulKeySpec, ECCCIPHERBLOB* pCipher,
                                     BYTE* pbPlainText, ULONG* pulPlainTextLen);
SKF_API ULONG SKF_PrvKeyDecrypt(HCONTAINER hContainer, ULONG ulKeySpec, ECCCIPHERBLOB* pCipher,
                                BYTE* pbPlainText, ULONG* pulPlainTextLen);
/* pData needs room for the wrapped key after its 164-byte head: 180 bytes in all for a 16-byte
   key. */
SKF_API ULONG SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pPubKey,
                                      ECCCIPHERBLOB* pData, HANDLE* phSessionKey);
SKF_API ULONG SKF_ECCExportSessionKeyByHandle(HANDLE hSessionKey, ECCPUBLICKEYBLOB* pPubKey,
                                              ECCCIPHERBLOB* pData);
SKF_API ULONG SKF_ECCExportSessionKeyByHandleEx(HANDLE hSessionKey, ECCPUBLICKEYBLOB* pPubKey,
                                                ECCCIPHERBLOB* pData);
/* First step of the SM2 key agreement, on the sponsor's side. It yields a temporary public key to
   send to the peer and an agreement handle to keep for SKF_GenerateKeyWithECC. */
SKF_API ULONG SKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                               ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                               HANDLE* phAgreementHandle);
/* The responder's single step: it already has both public keys of the sponsor, so it gets the
   session key handle at once and returns its own temporary public key for the sponsor. */
SKF_API ULONG SKF_GenerateAgreementDataAndKeyWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                                     ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
                                                     ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                                                     ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
                                                     ULONG ulIDLen, BYTE* pbSponsorID, ULONG ulSponsorIDLen,
                                                     HANDLE* phKeyHandle);
SKF_API ULONG SKF_GenerateAgreementDataAndKeyWithECCEx(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulAlgId,
                                                       ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
                                                       ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                                                       ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
                                                       ULONG ulIDLen, BYTE* pbSponsorID, ULONG ulSponsorIDLen,
                                                       HANDLE* phKeyHandle);
/* Last step on the sponsor's side, with the handle from SKF_GenerateAgreementDataWithECC and the
   responder's keys and ID. Both sides must use the same two IDs, or they derive different keys. */
SKF_API ULONG SKF_GenerateKeyWithECC(HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                                     ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                     HANDLE* phKeyHandle);
SKF_API ULONG SKF_GenerateKeyWithECCEx(HANDLE hAgreementHandle, ULONG ulKeySpec,
                                       ECCPUBLICKEYBLOB* pECCPubKeyBlob, ECCPUBLICKEYBLOB* pTempECCPubKeyBlob,
                                       BYTE* pbID, ULONG ulIDLen, HANDLE* phKeyHandle);

/* Session keys. */
SKF_API ULONG SKF_GenerateSessionKey(HCONTAINER hContainer, ULONG ulAlgId, HANDLE* phSessionKey);
SKF_API ULONG SKF_GenerateKey(HCONTAINER hContainer, ULONG ulAlgId, HANDLE* phSessionKey);
SKF_API ULONG SKF_SetSessionKey(HCONTAINER hContainer, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey);
/* No length is passed: the size of pbKey follows from ulAlgID, 16 bytes for SM4. The caller has to
   supply that many. */
SKF_API ULONG SKF_SetSymmKey(DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey);
SKF_API ULONG SKF_SetSessionKeyFromFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulKeyPos,
                                        ULONG ulUnused, ULONG ulAlgID, HANDLE* phKey);
SKF_API ULONG SKF_ImportSessionKeyEx(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulAlgId, BYTE* pbWrapedData,
                                     ULONG ulWrapedLen, HANDLE* phKey);
/* Counterpart of the session key exports: the container's private key unwraps pbWrapedData, and
   the key stays behind the returned handle. */
SKF_API ULONG SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, BYTE* pbWrapedData, ULONG ulWrapedLen,
                                   HANDLE* phKey);
/* In the standard it releases session key, hash, MAC and agreement handles. Devices, applications
   and containers have closing calls of their own. */
SKF_API ULONG SKF_CloseHandle(HANDLE hHandle);

/* Symmetric cipher. */
SKF_API ULONG SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam);
/* Handles a whole message in one call after SKF_EncryptInit; for a message in parts, use
   SKF_EncryptUpdate and finish with SKF_EncryptFinal. With PKCS#5 padding the output is longer
   than the input: 16 bytes become 32 under SM4. */
SKF_API ULONG SKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                          ULONG* pulEncryptedLen);
/* One call may give out more or fewer bytes than it took in, as a block cipher works on whole
   blocks: advance the output pointer by pulEncryptedLen, not by ulDataLen. */
SKF_API ULONG SKF_EncryptUpdate(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                                ULONG* pulEncryptedLen);
/* Needed even when every input byte has been passed to SKF_EncryptUpdate: a last partial block or
   the padding comes out here. */
SKF_API ULONG SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen);
/* Takes the parameters by value. IV, padding and feedback length have to equal those used for
   encryption. */
SKF_API ULONG SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam);
SKF_API ULONG SKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                          ULONG* pulDataLen);
SKF_API ULONG SKF_DecryptUpdate(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                                ULONG* pulDataLen);
SKF_API ULONG SKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen);
SKF_API ULONG SKF_EncryptHS(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                            ULONG* pulEncryptedLen);
SKF_API ULONG SKF_DecryptHS(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                            ULONG* pulDataLen);
SKF_API ULONG SKF_EncryptUpdateHS(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                                  ULONG* pulEncryptedLen);
SKF_API ULONG SKF_DecryptUpdateHS(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                                  ULONG* pulDataLen);

/* Digest. */
SKF_API ULONG SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey, BYTE* pbID, ULONG ulIDLen,
                             HANDLE* phHash);
SKF_API ULONG SKF_DigestInit_Display(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey, BYTE* pbID,
                                     ULONG ulIDLen, HANDLE* phHash);
/* One call for a whole message after SKF_DigestInit. SM3 and SHA-256 give 32 bytes, SHA-1 gives
   20. */
SKF_API ULONG SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData, ULONG* pulHashLen);
/* May be repeated; how the message is split does not change the digest, but the order of the parts
   does. */
SKF_API ULONG SKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen);
SKF_API ULONG SKF_DigestUpdate_Display(HANDLE hHash, BYTE* pbData, ULONG ulDataLen);
/* Ends the sequence of updates. Start the next message with a new SKF_DigestInit. */
SKF_API ULONG SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen);
SKF_API ULONG SKF_DigestFile(HANDLE hHash, HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                             ULONG ulUnused);

/* MAC. */
SKF_API ULONG SKF_MacInit(HANDLE hKey, BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac);
/* hMac is the handle from SKF_MacInit, not the session key handle; as both are void*, the compiler
   does not notice a mix-up. */
SKF_API ULONG SKF_Mac(HANDLE hMac, BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData, ULONG* pulMacLen);
SKF_API ULONG SKF_MacUpdate(HANDLE hMac, BYTE* pbData, ULONG ulDataLen);
/* Delivers the MAC over the data of the SKF_MacUpdate calls before it. Set pulMacDataLen to the
   buffer's size first, as it is both input and output. */
SKF_API ULONG SKF_MacFinal(HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen);

#ifdef __cplusplus
}
#endif

#endif /* TOKENSUITE_SKF_H */
