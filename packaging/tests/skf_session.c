/* A host program's session with the token library, built against the installed public header with the
 * flags pkg-config gives: enumerate, connect, device information, random, disconnect. */
#include <stdio.h>
#include <string.h>

#include <tokensuite/skf.h>

/* Returns 1 so that main can report a failed step and leave with the exit code in one statement. */
static int failed(const char* step, ULONG rv)
{
    fprintf(stderr, "%s failed: 0x%08lX\n", step, (unsigned long)rv);
    return 1;
}

int main(void)
{
    char names[1024];
    ULONG size = sizeof(names);
    DEVHANDLE dev = NULL;
    DEVINFO info;
    BYTE random[16];
    BYTE zero[16];
    ULONG rv;

    /* A host compiled with other packing would exchange structures of a different layout with the
       library, so this is checked before the first call. */
    if (sizeof(DEVINFO) != 294 || sizeof(RSAPRIVATEKEYBLOB) != 1164 || sizeof(ECCCIPHERBLOB) != 165) {
        fprintf(stderr, "structure packing differs from the library's\n");
        return 1;
    }
    /* On entry size is the buffer's capacity; the call replaces it with the length of the name
       list. */
    rv = SKF_EnumDev(TRUE, names, &size);
    if (rv != SAR_OK)
        return failed("SKF_EnumDev", rv);
    if (size == 0 || names[0] == '\0') {
        fprintf(stderr, "no token found\n");
        return 1;
    }
    /* The list holds NUL-terminated names one after another, so passing its start selects the
       first device. */
    rv = SKF_ConnectDev(names, &dev);
    if (rv != SAR_OK)
        return failed("SKF_ConnectDev", rv);
    memset(&info, 0, sizeof(info));
    rv = SKF_GetDevInfo(dev, &info);
    if (rv != SAR_OK)
        return failed("SKF_GetDevInfo", rv);
    /* Cleared first, so a call that reports success without writing anything is caught by the
       comparison with zeros below. */
    memset(random, 0, sizeof(random));
    memset(zero, 0, sizeof(zero));
    rv = SKF_GenRandom(dev, random, sizeof(random));
    if (rv != SAR_OK)
        return failed("SKF_GenRandom", rv);
    if (memcmp(random, zero, sizeof(random)) == 0) {
        fprintf(stderr, "SKF_GenRandom returned zeros\n");
        return 1;
    }
    rv = SKF_DisConnectDev(dev);
    if (rv != SAR_OK)
        return failed("SKF_DisConnectDev", rv);
    /* The precision stops printing after 32 bytes even if a field has no terminator. */
    printf("device %s label %.32s serial %.32s\n", names, info.Label, info.SerialNumber);
    return 0;
}
