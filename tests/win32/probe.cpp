// Tells a test where the window's parts stand on the screen, as an assistive tool would find
// them: run inside the same Wine desktop, it writes "name left top right bottom" lines for
// the main window, the grid and the tool bar's Save button, the window's title, the control
// with the keyboard focus, and the caption of the window in front (a dialog, a message box),
// into the file named. Asked to, it first does to the window what Explorer or the system
// would: drops a file on it (WM_DROPFILES), or tells it that it now stands on a screen of
// another DPI (WM_DPICHANGED).
//
// Asked for "accessible", it reads the grid as a screen reader would, through MSAA: its number
// of cells, and the name and state of the cell with the focus; with "toggle", it then runs
// that cell's default action.
//
//   win32_probe OUT.txt [drop WINDOWS_PATH | dpi DPI | accessible - | accessible toggle]

#include <windows.h>
// After windows.h, which it builds on.
#include <commctrl.h>

#include <oleacc.h>
#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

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

// A control of one of the panels by its number and class: the panels' numbers repeat (the
// tempo box and a selector are both 1017).
struct ControlQuery {
    int id;
    const wchar_t* className;
    HWND found;
};

BOOL CALLBACK FindControl(HWND window, LPARAM query) {
    auto* wanted = reinterpret_cast<ControlQuery*>(query);
    wchar_t name[32] = {};
    GetClassNameW(window, name, 31);
    if (GetDlgCtrlID(window) == wanted->id && lstrcmpiW(name, wanted->className) == 0) {
        wanted->found = window;
        return FALSE;
    }
    return TRUE;
}

// The instrument selectors of each slot beside the upper and the lower strip.
constexpr int kUpperSelectors[] = {1006, 1007, 1008, 1009, 1010, 1012, 1013, 1014};
constexpr int kLowerSelectors[] = {1020, 1019, 1017, 1018, 1016, 1021, 1022, 1023};

BOOL CALLBACK CountFrames(HWND window, LPARAM count) {
    wchar_t name[32] = {};
    GetClassNameW(window, name, 31);
    if (lstrcmpW(name, L"BrevantaFrame") == 0) {
        ++*reinterpret_cast<int*>(count);
    }
    return TRUE;
}

// A copy of some bytes in the window's own process, where a message's pointer must point.
void* CopyInto(HWND window, const void* data, std::size_t size) {
    DWORD id = 0;
    GetWindowThreadProcessId(window, &id);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, id);
    if (!process) {
        return nullptr;
    }
    void* copy = VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (copy && !WriteProcessMemory(process, copy, data, size, nullptr)) {
        copy = nullptr;
    }
    CloseHandle(process);
    return copy;
}

// A drop of one file as the shell hands it over: DROPFILES, then the wide names, each ended,
// and an empty one. A fixed block, which the window reads through its address.
bool Drop(HWND frame, const wchar_t* path) {
    std::vector<unsigned char> block(sizeof(DROPFILES));
    auto* header = reinterpret_cast<DROPFILES*>(block.data());
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    const auto* name = reinterpret_cast<const unsigned char*>(path);
    block.insert(block.end(), name, name + (std::wcslen(path) + 1) * sizeof(wchar_t));
    block.insert(block.end(), sizeof(wchar_t), 0);
    void* copy = CopyInto(frame, block.data(), block.size());
    return copy && PostMessageW(frame, WM_DROPFILES, reinterpret_cast<WPARAM>(copy), 0);
}

// What the system sends when the window moves to a screen of another DPI: the new DPI and
// the rectangle it suggests, the window's own scaled by the change.
bool ChangeDpi(HWND frame, int dpi) {
    RECT rect;
    GetWindowRect(frame, &rect);
    const UINT old = GetDpiForWindow(frame);
    const int width = MulDiv(rect.right - rect.left, dpi, static_cast<int>(old));
    const int height = MulDiv(rect.bottom - rect.top, dpi, static_cast<int>(old));
    const RECT suggested{rect.left, rect.top, rect.left + width, rect.top + height};
    void* copy = CopyInto(frame, &suggested, sizeof(suggested));
    DWORD_PTR answer = 0;
    return copy &&
           SendMessageTimeoutW(frame, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                               reinterpret_cast<LPARAM>(copy), SMTO_ABORTIFHUNG, 5000, &answer);
}

// What MSAA tells of the grid's focus cell, from this process as a screen reader's.
void ReportAccessible(FILE* out, HWND grid, bool toggle) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IAccessible* table = nullptr;
    if (FAILED(AccessibleObjectFromWindow(grid, static_cast<DWORD>(OBJID_CLIENT),
                                          __uuidof(IAccessible),
                                          reinterpret_cast<void**>(&table)))) {
        std::fprintf(out, "accessible none\n");
        return;
    }
    long count = 0;
    table->get_accChildCount(&count);
    VARIANT focus;
    VariantInit(&focus);
    std::string state = "none";
    std::string name;
    if (table->get_accFocus(&focus) == S_OK && focus.vt == VT_I4 && focus.lVal > 0) {
        VARIANT role;
        VARIANT flags;
        BSTR text = nullptr;
        if (table->get_accRole(focus, &role) == S_OK && role.vt == VT_I4 &&
            role.lVal == ROLE_SYSTEM_CELL && table->get_accState(focus, &flags) == S_OK &&
            table->get_accName(focus, &text) == S_OK && text) {
            state = flags.lVal & STATE_SYSTEM_CHECKED ? "checked" : "clear";
            char utf8[1024] = {};
            WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof(utf8) - 1, nullptr, nullptr);
            name = utf8;
            SysFreeString(text);
        }
    }
    std::fprintf(out, "accessible %ld %s %s\n", count, state.c_str(), name.c_str());
    if (toggle && focus.vt == VT_I4 && focus.lVal > 0) {
        BSTR action = nullptr;
        const bool named = table->get_accDefaultAction(focus, &action) == S_OK && action &&
                           std::wstring(action) == L"Toggle";
        SysFreeString(action);
        std::fprintf(out, "toggled %d\n", named && table->accDoDefaultAction(focus) == S_OK);
    }
    table->Release();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2 && argc != 4) {
        return 2;
    }
    FILE* out = _wfopen(argv[1], L"w");
    if (!out) {
        return 2;
    }
    if (argc == 4) {
        // What was asked, and whether the window took it, first.
        HWND target = FindWindowW(L"BrevantaFrame", nullptr);
        const std::wstring action = argv[2];
        SetLastError(0);
        const bool done = target && ((action == L"drop" && Drop(target, argv[3])) ||
                                     (action == L"dpi" && ChangeDpi(target, _wtoi(argv[3]))) ||
                                     action == L"accessible");
        std::fprintf(out, "action %s %lu\n", done ? "done" : "failed", GetLastError());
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
            if (argc == 4 && std::wstring(argv[2]) == L"accessible") {
                ReportAccessible(out, grid, std::wstring(argv[3]) == L"toggle");
            }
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
        const auto report = [&](const char* name, int id, const wchar_t* className) {
            ControlQuery query{id, className, nullptr};
            EnumChildWindows(frame, FindControl, reinterpret_cast<LPARAM>(&query));
            if (query.found) {
                GetWindowRect(query.found, &rect);
                WriteRect(out, name, rect);
            }
        };
        report("tempo", 1017, L"Edit");
        for (int slot = 0; slot < 8; ++slot) {
            report(("selector-upper-" + std::to_string(slot)).c_str(), kUpperSelectors[slot],
                   L"ComboBox");
            report(("selector-lower-" + std::to_string(slot)).c_str(), kLowerSelectors[slot],
                   L"ComboBox");
        }
        std::fprintf(out, "enabled %d\n", IsWindowEnabled(frame) ? 1 : 0);
        // The control with the keyboard focus in the window's thread, as "class:number".
        GUITHREADINFO thread{};
        thread.cbSize = sizeof(thread);
        if (GetGUIThreadInfo(GetWindowThreadProcessId(frame, nullptr), &thread) &&
            thread.hwndFocus) {
            wchar_t name[64] = {};
            GetClassNameW(thread.hwndFocus, name, 63);
            char utf8[256] = {};
            WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8, sizeof(utf8) - 1, nullptr, nullptr);
            std::fprintf(out, "focus %s:%d\n", utf8, GetDlgCtrlID(thread.hwndFocus));
        }
    }
    if (HWND front = GetForegroundWindow()) {
        std::fprintf(out, "front %s\n", Text(front).c_str());
    }
    std::fclose(out);
    return 0;
}
