#pragma once

#include "WinApi.h"

#include <commdlg.h>
#include <oleacc.h>
#include <shellapi.h>

namespace brevanta::win32 {

// The few functions of the common dialogs, the shell and MSAA that only some commands need
// (Open, Save As, Print, a drop, a screen reader), loaded on their first use: linked, their DLLs
// and what those bring along (the print spooler, the shell) are loaded before the window can
// show. Each answers as the real one does when it fails where its DLL cannot be loaded.
BOOL LateGetOpenFileName(OPENFILENAMEW* dialog);
BOOL LateGetSaveFileName(OPENFILENAMEW* dialog);
BOOL LatePrintDlg(PRINTDLGW* dialog);
DWORD LateCommDlgExtendedError();
UINT LateDragQueryFile(HDROP drop, UINT index, wchar_t* file, UINT size);
void LateDragFinish(HDROP drop);
// MSAA, asked for only by assistive tools.
HRESULT LateCreateStdAccessibleObject(HWND hwnd, LONG object, REFIID riid, void** out);
LRESULT LateLresultFromObject(REFIID riid, WPARAM wParam, IUnknown* object);

}  // namespace brevanta::win32
