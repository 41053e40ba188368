/* A host program of the helper library, built against its installed header: calls with known answers. */
#include <stdio.h>
#include <tokensuite/tarn_winapi.h>

int main(void) {
    static const WCHAR missing[] = {'/', 'n', 'o', '-', 's', 'u', 'c', 'h', '.', 'e', 'x', 'e', 0};
    static const BYTE garbage[] = {1, 2, 3};
    WCHAR version[24] = {0};
    if (GetFileVersion(missing, version)) {
        printf("GetFileVersion answered for a missing file\n");
        return 1;
    }
    if (HasCert(garbage, sizeof garbage)) {
        printf("HasCert found a certificate in garbage\n");
        return 1;
    }
    printf("calls done\n");
    return 0;
}
