/* A host of the installed PKCS#11 module: built against the installed header, it loads the module
 * by the path pkg-config names and reaches the standard and the vendor function lists. */
#include <dlfcn.h>
#include <stdio.h>

#include <tokensuite/brio_pcsc_pkcs11.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        printf("dlopen: %s\n", dlerror());
        return 1;
    }
    CK_C_GetFunctionList get_list = (CK_C_GetFunctionList)dlsym(module, "C_GetFunctionList");
    M_M_GetExtFunctionList_FN get_ext = (M_M_GetExtFunctionList_FN)dlsym(module, "M_GetExtFunctionList");
    CK_FUNCTION_LIST_PTR list = NULL;
    struct M_EXT_FUNCTION_LIST* ext = NULL;
    if (get_list == NULL || get_ext == NULL || get_list(&list) != CKR_OK || get_ext(&ext) != CKR_OK) return 1;
    CK_MECHANISM_TYPE vendor[] = {VCOS_CKM_SM2, VCOS_CKM_SM3_SM2, VCOS_CKM_SM3, VCOS_CKM_SM4_CBC_PAD};
    printf("version %u, vendor list %u, %s, mechanisms %lx..%lx, key type %lx, attribute %lx\n",
           (unsigned)list->version.major, (unsigned)ext->version,
           ext->M_GetUserInfo != NULL && ext->M_SetInqString != NULL ? "all vendor functions" : "missing",
           (unsigned long)vendor[0], (unsigned long)vendor[3], (unsigned long)VCOS_CKK_SM2,
           (unsigned long)VCOS_CKA_CONTAINER_NAME);
    return 0;
}
