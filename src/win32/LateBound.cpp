/*
 * Each wrapper keeps the address of one system function in a static of its own, filled the first
 * time that wrapper is called and reused after that, and passes its arguments straight on. When
 * the address is null it gives a failure value instead. The three helper templates differ only in
 * the DLL they name and go through Find.
 */
#include "LateBound.h"

#include <cderr.h>

namespace brevanta::win32 {

namespace {

// A function of a system DLL, from the system folder only; null when either is missing.
template <typename Function>
Function Find(const wchar_t* dll, const char* name) {
    // The module is not freed, which keeps the addresses in the wrappers' statics valid. Wrappers
    // that share a DLL each load it once, which only raises its reference count.
    HMODULE module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module
               ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)))
               : nullptr;
}

template <typename Function>
Function CommonDialogs(const char* name) {
    return Find<Function>(L"comdlg32.dll", name);
}

template <typename Function>
Function Shell(const char* name) {
    return Find<Function>(L"shell32.dll", name);
}

template <typename Function>
Function Accessibility(const char* name) {
    return Find<Function>(L"oleacc.dll", name);
}

}  // namespace

BOOL LateGetOpenFileName(OPENFILENAMEW* dialog) {
    // A null is kept too: after a failed lookup this wrapper does not try again.
    static const auto function = CommonDialogs<BOOL(WINAPI*)(OPENFILENAMEW*)>("GetOpenFileNameW");
    return function ? function(dialog) : FALSE;
}

BOOL LateGetSaveFileName(OPENFILENAMEW* dialog) {
    static const auto function = CommonDialogs<BOOL(WINAPI*)(OPENFILENAMEW*)>("GetSaveFileNameW");
    return function ? function(dialog) : FALSE;
}

BOOL LatePrintDlg(PRINTDLGW* dialog) {
    static const auto function = CommonDialogs<BOOL(WINAPI*)(PRINTDLGW*)>("PrintDlgW");
    return function ? function(dialog) : FALSE;
}

DWORD LateCommDlgExtendedError() {
    static const auto function = CommonDialogs<DWORD(WINAPI*)()>("CommDlgExtendedError");
    // Without the DLL no dialog showed: an error, not a cancel.
    return function ? function() : static_cast<DWORD>(CDERR_INITIALIZATION);
}

UINT LateDragQueryFile(HDROP drop, UINT index, wchar_t* file, UINT size) {
    static const auto function =
        Shell<UINT(WINAPI*)(HDROP, UINT, wchar_t*, UINT)>("DragQueryFileW");
    // Zero reads as a length of no characters, so the frame's drop handler ends up with an empty
    // path and opens nothing.
    return function ? function(drop, index, file, size) : 0;
}

void LateDragFinish(HDROP drop) {
    static const auto function = Shell<void(WINAPI*)(HDROP)>("DragFinish");
    if (function) {
        function(drop);
    }
}

HRESULT LateCreateStdAccessibleObject(HWND hwnd, LONG object, REFIID riid, void** out) {
    static const auto function =
        Accessibility<HRESULT(WINAPI*)(HWND, LONG, REFIID, void**)>("CreateStdAccessibleObject");
    *out = nullptr;
    return function ? function(hwnd, object, riid, out) : E_NOTIMPL;
}

LRESULT LateLresultFromObject(REFIID riid, WPARAM wParam, IUnknown* object) {
    static const auto function =
        Accessibility<LRESULT(WINAPI*)(REFIID, WPARAM, IUnknown*)>("LresultFromObject");
    return function ? function(riid, wParam, object) : 0;
}

}  // namespace brevanta::win32
