// DLL loading.  Users run self-extractors from download folders full of other files, so before
// any library is loaded at run time the search is restricted to the system folder, the DLLs that
// the platform's own libraries load by name later are loaded from there at once, and comctl32
// and shell32 are loaded explicitly afterwards; the program imports statically only kernel32,
// user32, gdi32, advapi32 and the C runtime.  (The window library's own import of imm32 is
// loaded before the program's first instruction: on Windows it is a known DLL, always taken
// from the system folder.)
#include "sfxhead/sfxhead.h"

#ifndef TARVEK_UNHARDENED_DLL_SEARCH
// Whether LoadLibraryA is already limited to the system folder (SetDefaultDllDirectories took,
// so LOAD_LIBRARY_SEARCH_SYSTEM32 is understood too).
static bool SearchLimited;
#endif

// Loads a system library: by name from the system folder where the loader can be told so (the
// manifest's side-by-side redirection still applies), else by its full path there, its own
// imports then searched for in the system folder first.
static HMODULE LoadSystemLibrary(const char *name) {
#ifdef TARVEK_UNHARDENED_DLL_SEARCH
    return LoadLibraryA(name);
#else
    if (SearchLimited) return LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // The system folder as the platform names it, the library's (ASCII) name appended.
    wchar_t path[MAX_PATH];
    UINT n = GetSystemDirectoryW(path, MAX_PATH);
    size_t length = TextLength(name);
    if (n == 0 || n + 1 + length >= MAX_PATH) return nullptr;
    path[n++] = L'\\';
    for (size_t i = 0; i <= length; ++i) path[n + i] = wchar_t(name[i]);
    return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
#endif
}

#ifndef TARVEK_UNHARDENED_DLL_SEARCH
// The DLLs that the platform's libraries load by name after start-up, as the loader's trace
// shows them over every path of the program (dialog, meter, boxes, Browse, the password dialog,
// the command run afterwards, Run Tarvek).  Loaded from the system folder right after the
// hardening, each is then found among the loaded modules when its name is asked for.  Delayed
// imports are resolved by a search that does not follow the default DLL directories, so
// without this they would be taken from the program's folder; ole32 brings its own imports
// combase and rpcrt4 from the system folder with it.  The rest of the trace is kept in the
// system folder by the hardening itself: the display driver, comctl32, shell32 and their
// imports.
static const char *const LaterLoads[] = {
    "msimg32.dll", // the theming library's delayed import, resolved when it first paints
    "ole32.dll",   // the input-method library's delayed import, resolved at the first window
    // Loaded by name by the common controls: kept in the system folder by the default DLL
    // directories, but not where SetDefaultDllDirectories is missing.
    "uxtheme.dll",
};
#endif

void HardenDllLoading() {
#ifndef TARVEK_UNHARDENED_DLL_SEARCH
    using SetDefaultDirs = BOOL(WINAPI *)(DWORD);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto setDefault = kernel ? reinterpret_cast<SetDefaultDirs>(reinterpret_cast<void *>(
                                   GetProcAddress(kernel, "SetDefaultDllDirectories")))
                             : nullptr;
    if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) SearchLimited = true;
    SetDllDirectoryA("");
    for (const char *name : LaterLoads) LoadSystemLibrary(name);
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
                  Take(shell, "SHBrowseForFolderW", functions.BrowseForFolder) &&
                  Take(shell, "SHGetPathFromIDListW", functions.GetPathFromIDList) &&
                  Take(shell, "FindExecutableW", functions.FindExecutable) &&
                  Take(shell, "ShellExecuteW", functions.ShellExecute);
        state = ok ? 1 : -1;
    }
    return state == 1 ? &functions : nullptr;
}
