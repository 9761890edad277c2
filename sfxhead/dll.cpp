// DLL loading.  Users run self-extractors from download folders full of other files, so before
// any library is loaded at run time the search is restricted to the system folder, and comctl32
// and shell32 are loaded explicitly afterwards; the program imports statically only kernel32,
// user32, gdi32, advapi32 and the C runtime.
#include "sfxhead/sfxhead.h"

#ifndef TARVEK_UNHARDENED_DLL_SEARCH
// Whether LoadLibraryA is already limited to the system folder (SetDefaultDllDirectories took).
static bool SearchLimited;
#endif

void HardenDllLoading() {
#ifndef TARVEK_UNHARDENED_DLL_SEARCH
    using SetDefaultDirs = BOOL(WINAPI *)(DWORD);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto setDefault =
        kernel ? reinterpret_cast<SetDefaultDirs>(
                     reinterpret_cast<void *>(GetProcAddress(kernel, "SetDefaultDllDirectories")))
               : nullptr;
    if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) SearchLimited = true;
    SetDllDirectoryA("");
#endif
}

// Loads a system library: by name when the search is limited to the system folder (so that the
// manifest's side-by-side redirection still applies), else by its full path there.
static HMODULE LoadSystemLibrary(const char *name) {
#ifdef TARVEK_UNHARDENED_DLL_SEARCH
    return LoadLibraryA(name);
#else
    if (SearchLimited) return LoadLibraryA(name);
    char path[MAX_PATH];
    UINT n = GetSystemDirectoryA(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return nullptr;
    if (!AppendText(path, sizeof path, "\\") || !AppendText(path, sizeof path, name)) return nullptr;
    return LoadLibraryA(path);
#endif
}

template <class F> static bool Take(HMODULE module, const char *name, F &function) {
    function = reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    return function != nullptr;
}

void InitCommonControlsLate() {
    HMODULE comctl = LoadSystemLibrary("comctl32.dll");
    void(WINAPI * init)() = nullptr;
    if (comctl && Take(comctl, "InitCommonControls", init)) init();
}

const ShellFunctions *LoadShell() {
    static ShellFunctions functions;
    static int state; // 0 not tried, 1 loaded, -1 failed
    if (state == 0) {
        HMODULE shell = LoadSystemLibrary("shell32.dll");
        bool ok = shell && Take(shell, "SHGetMalloc", functions.GetMalloc) &&
                  Take(shell, "SHBrowseForFolderA", functions.BrowseForFolder) &&
                  Take(shell, "SHGetPathFromIDListA", functions.GetPathFromIDList) &&
                  Take(shell, "FindExecutableA", functions.FindExecutable) &&
                  Take(shell, "ShellExecuteA", functions.ShellExecute);
        state = ok ? 1 : -1;
    }
    return state == 1 ? &functions : nullptr;
}
