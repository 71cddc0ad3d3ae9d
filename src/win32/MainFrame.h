#pragma once

#include "WinApi.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "BrevantaDoc.h"
#include "GridWindow.h"
#include "MidiSink.h"
#include "Panels.h"
#include "UndoHistory.h"

namespace brevanta::win32 {

// The main window: the menu, the tool bar (Save, About), the instrument panel on the left,
// the transport panel along the bottom and the grid. Its title is always "Brevanta".
class CMainFrame {
  public:
    static constexpr wchar_t kClassName[] = L"BrevantaFrame";
    // WM_COPYDATA's tag for a pattern handed over by a second start: a UTF-16 path.
    static constexpr ULONG_PTR kOpenRequest = 0x42455631;

    CMainFrame(CBrevantaDoc& doc, MidiSink* sink);
    ~CMainFrame();
    CMainFrame(const CMainFrame&) = delete;
    CMainFrame& operator=(const CMainFrame&) = delete;

    static void RegisterClass(HINSTANCE instance);
    // Creates the window at its place and size; false when it or any bar cannot be made.
    bool Create(HINSTANCE instance);
    HWND Handle() const { return m_hwnd; }
    // Whether a message belongs to the window's dialog-like keyboard handling: Tab between
    // the grid and the panels' controls, the panels' mnemonics.
    bool PanelDialogMessage(MSG& message);

    bool OpenDocumentFile(const std::string& path);
    // Opens the sound output, once the window shows: the window does not wait for the MIDI
    // device, and a device that fails says so over it.
    void OpenSound();

  private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR CALLBACK InstrumentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR CALLBACK TransportProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    bool OnCreate();
    bool CreateToolBar();
    void Layout();
    SIZE NeededClientSize() const;
    void PlaceOnScreen();
    // At the window's DPI, or at the one given.
    int DpiScale(UINT dpi = 0) const;

    void OnCommand(int command);
    INT_PTR OnInstrumentMessage(UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnTransportMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void ShowInstrumentState();
    void ShowTransportState();
    void UpdateBarsFromDocument();
    void ShowReplacedPattern();
    void Commit(const std::string& name);
    void UpdateEditMenu();

    void OnFileNew();
    void OnFileOpen();
    bool DoSave(const std::string& path);
    bool SaveModified();
    void OpenWithPrompt(const std::string& path);
    void OnPrint();
    void OnClose();
    void Queue(const std::string& path);
    void RunRequests();
    bool Busy() const;
    void ShowError(const std::string& text);

    // The recent-file list, kept in the registry.
    void LoadRecentFiles();
    void AddRecentFile(const std::string& path);
    void SaveRecentFiles();
    void UpdateRecentFileMenu();

    CBrevantaDoc& m_doc;
    MidiSink* m_sink;
    HWND m_hwnd = nullptr;
    HWND m_toolBar = nullptr;
    HWND m_instrumentPanel = nullptr;
    HWND m_transportPanel = nullptr;
    std::unique_ptr<GridWindow> m_grid;
    std::unique_ptr<UndoHistory> m_history;
    PanelState m_panels;
    bool m_showingState = false;  // the program writes the controls: no handler runs
    int m_gridTop = 0;
    std::vector<std::string> m_recentFiles;
    bool m_recentSeparator = false;
    std::deque<std::string> m_requests;
    bool m_closeRequested = false;
    HWND m_lastFocus = nullptr;
};

}  // namespace brevanta::win32
