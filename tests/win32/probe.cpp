// Tells a test where the window's parts stand on the screen, as an assistive tool would find
// them: run inside the same Wine desktop, it writes "name left top right bottom" lines for
// the main window, the grid and the tool bar's Save button, the window's title, and the
// caption of the window in front (a dialog, a message box), into the file named.
//
//   win32_probe OUT.txt

#include <windows.h>
// After windows.h, which it builds on.
#include <commctrl.h>

#include <cstdio>
#include <string>

namespace {

void WriteRect(FILE* out, const char* name, RECT rect) {
    std::fprintf(out, "%s %ld %ld %ld %ld\n", name, rect.left, rect.top, rect.right, rect.bottom);
}

std::string Text(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 511);
    char utf8[2048] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof(utf8) - 1, nullptr, nullptr);
    return utf8;
}

// The transport panel's tempo box: the edit control numbered 1017 (a selector of the
// instrument panel has the same number).
BOOL CALLBACK FindTempoBox(HWND window, LPARAM found) {
    wchar_t name[32] = {};
    GetClassNameW(window, name, 31);
    if (GetDlgCtrlID(window) == 1017 && lstrcmpiW(name, L"Edit") == 0) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK CountFrames(HWND window, LPARAM count) {
    wchar_t name[32] = {};
    GetClassNameW(window, name, 31);
    if (lstrcmpW(name, L"BrevantaFrame") == 0) {
        ++*reinterpret_cast<int*>(count);
    }
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        return 2;
    }
    FILE* out = _wfopen(argv[1], L"w");
    if (!out) {
        return 2;
    }
    int frames = 0;
    EnumWindows(CountFrames, reinterpret_cast<LPARAM>(&frames));
    std::fprintf(out, "frames %d\n", frames);
    HWND frame = FindWindowW(L"BrevantaFrame", nullptr);
    if (frame) {
        RECT rect;
        GetWindowRect(frame, &rect);
        WriteRect(out, "frame", rect);
        std::fprintf(out, "title %s\n", Text(frame).c_str());
        if (HWND grid = FindWindowExW(frame, nullptr, L"BrevantaGrid", nullptr)) {
            GetWindowRect(grid, &rect);
            WriteRect(out, "grid", rect);
        }
        if (HWND tools = GetDlgItem(frame, 59392)) {
            // The first button, from its size: an item's rectangle would need memory in the
            // program's own process.
            const auto size = static_cast<DWORD>(SendMessageW(tools, TB_GETBUTTONSIZE, 0, 0));
            RECT bar;
            GetWindowRect(tools, &bar);
            WriteRect(out, "save",
                      {bar.left, bar.top, bar.left + LOWORD(size), bar.top + HIWORD(size)});
        }
        HWND tempo = nullptr;
        EnumChildWindows(frame, FindTempoBox, reinterpret_cast<LPARAM>(&tempo));
        if (tempo) {
            GetWindowRect(tempo, &rect);
            WriteRect(out, "tempo", rect);
        }
        std::fprintf(out, "enabled %d\n", IsWindowEnabled(frame) ? 1 : 0);
    }
    if (HWND front = GetForegroundWindow()) {
        std::fprintf(out, "front %s\n", Text(front).c_str());
    }
    std::fclose(out);
    return 0;
}
