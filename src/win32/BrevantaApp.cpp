// The system's headers after windows.h, which they build on.
#include "WinApi.h"

#include <commctrl.h>
#include <objbase.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <vector>

#include "BrevantaDoc.h"
#include "MainFrame.h"
#include "Text.h"
#include "WindowsSink.h"
#include "resource.h"

namespace brevanta::win32 {

namespace {

// How long a start that meets another one waits for that one's window.
constexpr ULONGLONG kWaitForWindowMs = 10000;

std::vector<std::wstring> Arguments() {
    // The runtime's own split of the command line, by the same rules as CommandLineToArgvW's,
    // without loading the shell at start.
    std::vector<std::wstring> arguments;
    for (int i = 1; __wargv && i < __argc; ++i) {
        arguments.emplace_back(__wargv[i]);
    }
    return arguments;
}

std::wstring FullPath(const std::wstring& path) {
    std::wstring full(32768, L'\0');
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) {
        return path;
    }
    full.resize(length);
    return full;
}

// The user a process runs as, as a SID string; empty when it cannot be read.
std::wstring ProcessUser(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
        return {};
    }
    std::wstring user;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    LPWSTR text = nullptr;
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        user = text;
        LocalFree(text);
    }
    CloseHandle(token);
    return user;
}

// The main window of a Brevanta already running for this user in this session, or none.
HWND RunningInstance() {
    HWND other = FindWindowW(CMainFrame::kClassName, nullptr);
    if (!other) {
        return nullptr;
    }
    DWORD otherProcess = 0;
    GetWindowThreadProcessId(other, &otherProcess);
    DWORD mySession = 0;
    DWORD otherSession = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &mySession) ||
        !ProcessIdToSessionId(otherProcess, &otherSession) || mySession != otherSession) {
        return nullptr;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, otherProcess);
    if (!process) {
        return nullptr;
    }
    const std::wstring otherUser = ProcessUser(process);
    CloseHandle(process);
    const std::wstring me = ProcessUser(GetCurrentProcess());
    return !me.empty() && me == otherUser ? other : nullptr;
}

// Hands the file (or only the request to come to the front) to the running window.
bool HandOver(HWND other, const std::wstring& path) {
    const std::wstring full = path.empty() ? std::wstring() : FullPath(path);
    COPYDATASTRUCT data{};
    data.dwData = CMainFrame::kOpenRequest;
    data.cbData = static_cast<DWORD>(full.size() * sizeof(wchar_t));
    data.lpData = const_cast<wchar_t*>(full.data());
    DWORD_PTR answer = 0;
    DWORD otherProcess = 0;
    GetWindowThreadProcessId(other, &otherProcess);
    AllowSetForegroundWindow(otherProcess);
    return SendMessageTimeoutW(other, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                               SMTO_ABORTIFHUNG, 5000, &answer) != 0 &&
           answer == TRUE;
}

}  // namespace

// Start-up: the common controls, the one instance, the document and its window, the
// command line, the message loop.
class CBrevantaApp {
  public:
    int Run(HINSTANCE instance, int show) {
        const std::vector<std::wstring> arguments = Arguments();
        const std::wstring file = arguments.empty() ? std::wstring() : arguments.front();
        // One window per user and session. Starts that come together (several files opened
        // at once from Explorer) meet at the mutex: the first makes the window, the others
        // wait for it and hand their files over.
        const std::wstring name = L"Local\\Brevanta-" + ProcessUser(GetCurrentProcess());
        HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
        const bool first = mutex && GetLastError() != ERROR_ALREADY_EXISTS;
        const ULONGLONG deadline = GetTickCount64() + (first ? 0 : kWaitForWindowMs);
        do {
            if (HWND other = RunningInstance(); other && HandOver(other, file)) {
                CloseHandle(mutex);
                return 0;
            }
            if (!first) {
                Sleep(50);
            }
        } while (GetTickCount64() < deadline);

        INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&controls);
        if (FAILED(OleInitialize(nullptr))) {
            MessageBoxW(nullptr,
                        L"OLE initialization failed.  Make sure that the OLE libraries are the "
                        L"correct version.",
                        L"Brevanta", MB_OK | MB_ICONERROR);
            return 1;
        }

        CBrevantaDoc doc;
        const std::unique_ptr<MidiSink> sink = MakeWindowsSink();
        CMainFrame::RegisterClass(instance);
        int result = 1;
        {
            CMainFrame frame(doc, sink.get());
            if (frame.Create(instance) &&
                (file.empty() || frame.OpenDocumentFile(Narrow(FullPath(file))))) {
                ShowWindow(frame.Handle(), show);
                UpdateWindow(frame.Handle());
                frame.OpenSound();
                result = Loop(instance, frame);
            }
        }
        OleUninitialize();
        if (mutex) {
            CloseHandle(mutex);
        }
        return result;
    }

  private:
    static int Loop(HINSTANCE instance, CMainFrame& frame) {
        HACCEL accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME));
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            if (frame.Handle() && TranslateAcceleratorW(frame.Handle(), accelerators, &message)) {
                continue;
            }
            if (frame.Handle() && frame.PanelDialogMessage(message)) {
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        return static_cast<int>(message.wParam);
    }
};

}  // namespace brevanta::win32

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    brevanta::win32::CBrevantaApp app;
    return app.Run(instance, show);
}
