/* Loads the Windows wheel's tavro_net.pyd the way CPython's importer does
 * (LoadLibraryExW with the DLL's own folder searched first) and finds its
 * entry point, without calling it. Beside it lies a stand-in python3.dll
 * that exports every name of tools/stable_abi_3_8.txt, functions and data as
 * the list marks them (tools/wheels/build.py makes both). The load succeeds
 * only if every DLL the .pyd imports exists and every name it imports is
 * found where the import table says: what "DLL load failed" reports on a
 * user's machine. Run under Wine by tools/cross_compile_windows.sh.
 */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "tavro_net.pyd";
    wchar_t wide[MAX_PATH];
    wchar_t full[MAX_PATH];
    if (!MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, MAX_PATH) || !GetFullPathNameW(wide, MAX_PATH, full, NULL)) {
        printf("FAIL  %s: not a usable path\n", path);
        return 1;
    }
    HMODULE module = LoadLibraryExW(full, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == NULL) {
        printf("FAIL  %s did not load: error %lu\n", path, GetLastError());
        return 1;
    }
    FARPROC entry = GetProcAddress(module, "PyInit_tavro_net");
    printf("%s  %s loads; PyInit_tavro_net %s\n", entry ? "ok  " : "FAIL", path, entry ? "found" : "missing");
    return entry ? 0 : 1;
}
