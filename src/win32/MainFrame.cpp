/*
 * Runs the main window: a tool bar, an instrument panel, a transport panel and the pattern grid,
 * all showing one document. Input changes the document through the panels' state or the grid's
 * view; the controls are then set again from that state and the change is committed to the undo
 * history. Playback reads the pattern on a thread of its own, so lane changes and pattern swaps
 * are made under ViewLock. Files that come by a drop or from another process wait in a queue until
 * no dialog or menu is open.
 */
#include "MainFrame.h"

#include <cderr.h>
#include <commctrl.h>

#include <algorithm>
#include <array>

#include "Dialogs.h"
#include "FrameGeometry.h"
#include "LateBound.h"
#include "MidiOutput.h"
#include "Text.h"
#include "resource.h"

namespace brevanta::win32 {

namespace {

constexpr wchar_t kTitle[] = L"Brevanta";
constexpr char kTitleText[] = "Brevanta";
// Opened below HKEY_CURRENT_USER, where the list stands as the values File1 to File4.
constexpr wchar_t kRecentKey[] =
    L"Software\\Local AppWizard-Generated Applications\\Brevanta\\Recent File List";
// Also sets how many menu commands are used, counted up from ID_FILE_MRU_FILE1, so a larger number
// needs that many free command ids.
constexpr std::size_t kRecentFiles = 4;
constexpr UINT kOpenRequestsMessage = WM_APP + 1;
// How often a request that waits looks whether the menu or dialog in its way has closed.
constexpr UINT_PTR kRequestTimer = 1;
constexpr UINT kRequestPollMs = 100;

// Control numbers of each slot's selectors and sliders beside the upper and lower strips.
constexpr std::array<int, kSlots> kUpperSelectors = {1006, 1007, 1008, 1009,
                                                     1010, 1012, 1013, 1014};
// The numbers do not run in slot order (slot 0 is 1020, slot 1 is 1019, slot 4 is 1016), so a slot
// is found by searching the table, not by subtracting a base.
constexpr std::array<int, kSlots> kLowerSelectors = {1020, 1019, 1017, 1018,
                                                     1016, 1021, 1022, 1023};
constexpr std::array<int, kSlots> kUpperSliders = {1015, 1024, 1025, 1026, 1027, 1028, 1029, 1030};
constexpr std::array<int, kSlots> kLowerSliders = {1032, 1033, 1034, 1035, 1036, 1037, 1038, 1039};

// The slot must lie between 0 and kSlots - 1, as the table is read without a range check.
int SelectorId(int slot, Side side) {
    return side == Side::Upper ? kUpperSelectors[slot] : kLowerSelectors[slot];
}

int SliderId(int slot, Side side) {
    return side == Side::Upper ? kUpperSliders[slot] : kLowerSliders[slot];
}

// The slot and side of an instrument panel control; false when it is none of them.
bool FindControl(int id, const std::array<int, kSlots>& upper, const std::array<int, kSlots>& lower,
                 int& slot, Side& side) {
    // With the selector tables, 1012 gives slot 5 on the upper side and 1019 gives slot 1 on the
    // lower. When nothing matches, slot and side keep the caller's values, so they count only
    // after true.
    for (int k = 0; k < kSlots; ++k) {
        if (upper[k] == id || lower[k] == id) {
            slot = k;
            side = upper[k] == id ? Side::Upper : Side::Lower;
            return true;
        }
    }
    return false;
}

// The vertical centre of a grid row's boxes, in raster pixels from the grid's top.
int RowCentre(int row) {
    // Layout multiplies the result by the grid's scale, so it has to stay in unscaled pixels.
    return kCell * row - 12;
}

std::string DisplayName(const std::string& path) {
    if (path.empty()) {
        return "Untitled";
    }
    // Both separators count, so C:\beats\a.beat and C:/beats/a.beat each give a.beat; a path with
    // neither is shown whole.
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int DialogUnitsY(HWND dialog, int units) {
    // MapDialogRect converts by the dialog's own font, so these distances grow with the text in
    // the panel.
    RECT rect{0, 0, 0, units};
    MapDialogRect(dialog, &rect);
    return rect.bottom;
}

RECT WindowRectIn(HWND control, HWND parent) {
    RECT rect;
    GetWindowRect(control, &rect);
    // A RECT is two points one after the other, so a count of 2 maps both corners from the screen,
    // which the null window stands for, to the parent's client area.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

void MoveVertically(HWND control, int top) {
    // The left edge and the size are read back and passed on unchanged, so the template's
    // horizontal arrangement holds.
    RECT rect = WindowRectIn(control, GetParent(control));
    SetWindowPos(control, nullptr, rect.left, top, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

// Makes no window: that is left to Create, and the sink is only kept until OpenSound hands it to
// the MIDI output.
CMainFrame::CMainFrame(CBrevantaDoc& doc, MidiSink* sink) : m_doc(doc), m_sink(sink) {}

void CMainFrame::OpenSound() {
    if (m_grid) {
        // The grid is made with a null sink, so this is the call that gives its MIDI output the
        // real one. Before Create has built the grid it does nothing, so it has to come after. The
        // lock keeps playback out while the output is swapped.
        const ViewLock::Hold hold(m_doc.Lock());
        m_grid->View().GetMidiOutput().Reopen(m_sink);
    }
}

CMainFrame::~CMainFrame() {
    // WM_NCDESTROY clears m_hwnd, so a window that has already been closed is not destroyed twice.
    // If it is still open, WM_DESTROY runs inside this call, while m_grid and the other members
    // still exist.
    if (m_hwnd) {
        DestroyWindow(m_hwnd);
    }
}

void CMainFrame::RegisterClass(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME));
    // A missing icon resource falls back on one of the system's icons, which the null instance
    // selects.
    if (!wc.hIcon) {
        wc.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
    }
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    // The grid stands on white, as its own background is.
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszMenuName = MAKEINTRESOURCEW(IDR_MAINFRAME);
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);
    // The grid's class has to exist before OnCreate makes the grid inside this window.
    GridWindow::RegisterClass(instance);
}

bool CMainFrame::Create(HINSTANCE instance) {
    // A thin border, the system menu and the minimize box: a fixed size, never maximised.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_BORDER | WS_SYSMENU | WS_MINIMIZEBOX;
    // Success is read from m_hwnd, not from the call's result: WM_NCCREATE sets it, and when
    // OnCreate fails, WM_CREATE answers -1, Windows destroys the window and WM_NCDESTROY sets it
    // back to null. The size of 800 by 600 is only a start, replaced by PlaceOnScreen.
    CreateWindowExW(0, kClassName, kTitle, style, CW_USEDEFAULT, CW_USEDEFAULT, 800, 600, nullptr,
                    nullptr, instance, this);
    if (!m_hwnd) {
        return false;
    }
    PlaceOnScreen();
    // What DragAcceptFiles does, without loading the shell at start.
    SetWindowLongPtrW(m_hwnd, GWL_EXSTYLE,
                      GetWindowLongPtrW(m_hwnd, GWL_EXSTYLE) | WS_EX_ACCEPTFILES);
    return true;
}

// Ties the window to its object. WM_NCCREATE brings the pointer given to CreateWindowExW, which is
// then kept in GWLP_USERDATA for the messages that follow; messages that come earlier find null
// there and get the default handling.
LRESULT CALLBACK CMainFrame::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* self = static_cast<CMainFrame*>(create->lpCreateParams);
        self->m_hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<CMainFrame*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) {
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    const LRESULT result = self->Handle(message, wParam, lParam);
    // The last message a window gets: from here on neither side may point to the other, and the
    // null m_hwnd tells Create and the destructor that no window is left.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->m_hwnd = nullptr;
    }
    return result;
}

int CMainFrame::DpiScale(UINT dpi) const {
    // Whole screen pixels per raster pixel, so that the grid's lines stay sharp.
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    // Looked up at run time because older Windows versions lack the function; a DPI of 96 is then
    // assumed.
    static const auto getDpi = reinterpret_cast<GetDpiForWindowFunction>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (dpi == 0) {
        dpi = getDpi && m_hwnd ? getDpi(m_hwnd) : 96;
    }
    // Goes up a step only from three quarters of the way: 96 and 144 give 1, since (144 + 24) / 96
    // is 1, while 168 and 192 give 2. The lower bound keeps a DPI below 72 from giving a scale of
    // 0.
    return std::max(1, static_cast<int>((dpi + 24) / 96));
}

LRESULT CMainFrame::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            return OnCreate() ? 0 : -1;
        case WM_COMMAND:
            OnCommand(LOWORD(wParam));
            return 0;
        case WM_DPICHANGED: {
            // The new DPI comes with the message.
            m_grid->SetScale(DpiScale(HIWORD(wParam)));
            Layout();
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(m_hwnd, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            PlaceOnScreen();
            return 0;
        }
        case WM_DROPFILES: {
            auto* drop = reinterpret_cast<HDROP>(wParam);
            // The first file of the drop; a folder opens nothing.
            const UINT length = LateDragQueryFile(drop, 0, nullptr, 0);
            // The length leaves out the terminating null that the second call writes, so the
            // buffer has one character more, which resize cuts off again.
            std::wstring path(length + 1, L'\0');
            LateDragQueryFile(drop, 0, path.data(), length + 1);
            path.resize(length);
            // The path is copied by now; the drop handle must not be used after this.
            LateDragFinish(drop);
            const DWORD attributes = GetFileAttributesW(path.c_str());
            if (!path.empty() && attributes != INVALID_FILE_ATTRIBUTES &&
                !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                // Not inside the drop: the prompt would hold up the dragging program.
                Queue(Narrow(path));
            }
            return 0;
        }
        case WM_COPYDATA: {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            // The tag in dwData tells an open request from other data, and a byte count that is
            // not a whole number of characters is refused.
            if (data->dwData != kOpenRequest || data->cbData % sizeof(wchar_t) != 0) {
                return FALSE;
            }
            // Copied, since the sender's memory is lent only while the message is handled. The
            // length comes from cbData, with no search for a terminator. An empty path just brings
            // the window to the front.
            const std::wstring path(static_cast<const wchar_t*>(data->lpData),
                                    data->cbData / sizeof(wchar_t));
            if (IsIconic(m_hwnd)) {
                ShowWindow(m_hwnd, SW_RESTORE);
            }
            SetForegroundWindow(m_hwnd);
            if (!path.empty()) {
                Queue(Narrow(path));
            }
            return TRUE;
        }
        case kOpenRequestsMessage:
            RunRequests();
            return 0;
        case WM_TIMER:
            if (wParam == kRequestTimer) {
                // A timer repeats, so it is stopped first; RunRequests starts it again if the
                // window is still busy.
                KillTimer(m_hwnd, kRequestTimer);
                RunRequests();
            }
            return 0;
        case WM_ACTIVATE:
            // The control that had the keyboard gets it back when a dialog or another program
            // gives the window back; at first the grid.
            if (LOWORD(wParam) == WA_INACTIVE) {
                // Only a control inside this window is remembered; a focus elsewhere leaves the
                // earlier one in place.
                HWND focus = GetFocus();
                if (focus && IsChild(m_hwnd, focus)) {
                    m_lastFocus = focus;
                }
            } else if (!HIWORD(wParam)) {
                // A nonzero high word means that the window is minimized, when no control should
                // take the keyboard. The handle is checked because its control may be gone by now.
                SetFocus(m_lastFocus && IsWindow(m_lastFocus) ? m_lastFocus : m_grid->Handle());
            }
            return 0;
        case WM_CLOSE:
            // The default handling would destroy the window at once, without the question about
            // unsaved changes.
            OnClose();
            return 0;
        case WM_DESTROY: {
            {
                // Playback is stopped while the grid's window still exists, as a parent gets
                // WM_DESTROY before its children do. The inner braces release the lock before the
                // registry is written.
                const ViewLock::Hold hold(m_doc.Lock());
                m_grid->View().OnStop();
            }
            SaveRecentFiles();
            PostQuitMessage(0);
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcW(m_hwnd, message, wParam, lParam);
}

// Builds the children; a false at any step makes WM_CREATE answer -1, which ends the window. Until
// m_history is made, both panel handlers return at once, so notifications that the controls send
// while they are being filled do not change the document.
bool CMainFrame::OnCreate() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // The view first: it opens the MIDI output and resets the stop point and bar length.
    m_grid = std::make_unique<GridWindow>(m_doc, nullptr);  // the sound comes with OpenSound
    m_grid->SetScale(DpiScale());
    if (!m_grid->Create(m_hwnd, 0, 0)) {
        return false;
    }
    if (!CreateToolBar()) {
        return false;
    }
    m_instrumentPanel = CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_INSTRUMENTS), m_hwnd,
                                           InstrumentProc, reinterpret_cast<LPARAM>(this));
    m_transportPanel = CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_TRANSPORT), m_hwnd,
                                          TransportProc, reinterpret_cast<LPARAM>(this));
    if (!m_instrumentPanel || !m_transportPanel) {
        return false;
    }

    for (Side side : {Side::Upper, Side::Lower}) {
        for (int slot = 0; slot < kSlots; ++slot) {
            HWND selector = GetDlgItem(m_instrumentPanel, SelectorId(slot, side));
            // Added in the order of kInstrumentNames, because the panel state and the box refer to
            // an entry by its index.
            for (std::string_view name : kInstrumentNames) {
                SendMessageW(selector, CB_ADDSTRING, 0,
                             reinterpret_cast<LPARAM>(Widen(std::string(name)).c_str()));
            }
            SendDlgItemMessageW(m_instrumentPanel, SliderId(slot, side), TBM_SETRANGE, FALSE,
                                MAKELPARAM(0, kVolumePositions));
        }
    }
    SendDlgItemMessageW(m_transportPanel, IDC_TEMPO_SLIDER, TBM_SETRANGE, FALSE,
                        MAKELPARAM(kTempoMin, kTempoMax));
    // A limit of 0 means the largest the control allows, not an empty box.
    SendDlgItemMessageW(m_transportPanel, IDC_TEMPO_BOX, EM_SETLIMITTEXT, 0, 0);

    {
        // The panels take the document's values, then their sliders' first draw writes them.
        const ViewLock::Hold hold(m_doc.Lock());
        m_panels = CreatePanels(m_doc);
    }
    ShowInstrumentState();
    ShowTransportState();
    // Made before the observers are set, since Commit uses it without a check.
    m_history = std::make_unique<UndoHistory>(m_doc);
    // The name is fetched when the observer runs, so the step is labelled by the edit just made.
    // Both observers hold this object's address, which is sound as long as the frame owns the
    // grid.
    m_grid->SetEditObserver([this] { Commit(m_grid->View().LastEditName()); });
    m_grid->SetBeatsObserver([this](const std::string& text) {
        m_panels.transport.beatsPerBarText = text;
        ShowTransportState();
    });
    LoadRecentFiles();
    UpdateRecentFileMenu();
    // Needs the tool bar, both panels and the grid, and sets m_gridTop, which PlaceOnScreen reads
    // through NeededClientSize before it lays out again.
    Layout();
    ShowWindow(m_instrumentPanel, SW_SHOW);
    ShowWindow(m_transportPanel, SW_SHOW);
    return true;
}

bool CMainFrame::CreateToolBar() {
    // Flat buttons, no tool tips, no gripper.
    m_toolBar = CreateWindowExW(0, TOOLBARCLASSNAMEW, L"Tool bar",
                                WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | CCS_TOP, 0, 0, 0, 0, m_hwnd,
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(59392)),
                                GetModuleHandleW(nullptr), nullptr);
    if (!m_toolBar) {
        return false;
    }
    // Has to come before any button is added: it tells the control which size of TBBUTTON the
    // program was built with.
    SendMessageW(m_toolBar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    // The system's own images, the larger set where the screen has twice the pixels or more.
    const bool large = DpiScale() >= 2;
    // The size has to be set before the images are loaded.
    SendMessageW(m_toolBar, TB_SETBITMAPSIZE, 0, large ? MAKELPARAM(24, 24) : MAKELPARAM(16, 15));
    SendMessageW(m_toolBar, TB_LOADIMAGES, large ? IDB_STD_LARGE_COLOR : IDB_STD_SMALL_COLOR,
                 reinterpret_cast<LPARAM>(HINST_COMMCTRL));
    // Zeroed, so the separator in the middle needs nothing but its style.
    TBBUTTON buttons[3] = {};
    buttons[0].iBitmap = STD_FILESAVE;
    buttons[0].idCommand = ID_FILE_SAVE;
    buttons[0].fsState = TBSTATE_ENABLED;
    buttons[0].fsStyle = BTNS_BUTTON;
    buttons[1].fsStyle = BTNS_SEP;
    buttons[2].iBitmap = STD_HELP;
    buttons[2].idCommand = ID_APP_ABOUT;
    buttons[2].fsState = TBSTATE_ENABLED;
    buttons[2].fsStyle = BTNS_BUTTON;
    SendMessageW(m_toolBar, TB_ADDBUTTONSW, 3, reinterpret_cast<LPARAM>(buttons));
    SendMessageW(m_toolBar, TB_AUTOSIZE, 0, 0);
    return true;
}

// Across, takes the wider of the transport panel and the instrument panel with the grid beside it;
// down, adds the tool bar, the taller of the grid and the panel's controls, and the transport
// panel. It reads m_gridTop and the place of the Set Default button, both set by Layout, so Layout
// must have run once before.
SIZE CMainFrame::NeededClientSize() const {
    RECT tool;
    GetWindowRect(m_toolBar, &tool);
    RECT instruments;
    GetWindowRect(m_instrumentPanel, &instruments);
    RECT transport;
    GetWindowRect(m_transportPanel, &transport);
    const SIZE grid = m_grid->PixelSize();
    HWND setDefault = GetDlgItem(m_instrumentPanel, IDC_SET_DEFAULT);
    const RECT button = WindowRectIn(setDefault, m_instrumentPanel);
    // Measured from the Set Default button, which Layout puts below the lanes. The panel's window
    // would not do, as its height is only what the last Layout gave it.
    const int panelHeight = button.bottom + DialogUnitsY(m_instrumentPanel, 8);
    const int middle = std::max(
        m_gridTop + static_cast<int>(grid.cy) + DialogUnitsY(m_instrumentPanel, 4), panelHeight);
    const int width = std::max(static_cast<int>(instruments.right - instruments.left + grid.cx) +
                                   DialogUnitsY(m_instrumentPanel, 4),
                               static_cast<int>(transport.right - transport.left));
    return {width, (tool.bottom - tool.top) + middle + (transport.bottom - transport.top)};
}

// Stacks the tool bar, a middle band and the transport panel, with the instrument panel and the
// grid side by side in the band. Panel and grid are both placed from the tool bar's lower edge, so
// a height counted from m_gridTop means the same inside the panel as beside the grid; the lining
// up of controls and lanes rests on that.
void CMainFrame::Layout() {
    RECT client;
    GetClientRect(m_hwnd, &client);
    SendMessageW(m_toolBar, TB_AUTOSIZE, 0, 0);
    RECT tool;
    GetWindowRect(m_toolBar, &tool);
    const int toolHeight = tool.bottom - tool.top;

    // The panels keep their templates' sizes across: the instrument panel its width, the
    // transport panel its height, stretched along their edges.
    RECT instruments;
    GetWindowRect(m_instrumentPanel, &instruments);
    const int panelWidth = instruments.right - instruments.left;
    RECT transport;
    GetWindowRect(m_transportPanel, &transport);
    const int transportHeight = transport.bottom - transport.top;

    // Room above the first lane for the column titles.
    const int scale = m_grid->Scale();
    HWND title = GetDlgItem(m_instrumentPanel, IDC_LABEL_INSTRUMENTS_UPPER);
    const RECT titleRect = WindowRectIn(title, m_instrumentPanel);
    const int titleHeight = titleRect.bottom - titleRect.top;
    m_gridTop = titleHeight + 6;

    // A client area lower than the two bars together gives 0 here, not a negative height.
    const int middleHeight =
        std::max(0, static_cast<int>(client.bottom) - toolHeight - transportHeight);
    SetWindowPos(m_instrumentPanel, nullptr, 0, toolHeight, panelWidth, middleHeight,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(m_transportPanel, nullptr, 0, client.bottom - transportHeight, client.right,
                 transportHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    // Only moved: its size is left to the grid window.
    SetWindowPos(m_grid->Handle(), nullptr, panelWidth, toolHeight + m_gridTop, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

    // Each slot's selector and slider stand beside their lane of the grid.
    for (Side side : {Side::Upper, Side::Lower}) {
        const int firstRow = side == Side::Upper ? kUpperStrip : kLowerStrip;
        for (int slot = 0; slot < kSlots; ++slot) {
            // Row centres are unscaled, while m_gridTop is already in screen pixels, so only the
            // first is multiplied. MoveVertically wants the top edge, hence half the control's
            // height is taken off: a control 24 pixels high centred on 100 gets its top at 88.
            const int centre = m_gridTop + RowCentre(firstRow + slot) * scale;
            for (int id : {SelectorId(slot, side), SliderId(slot, side)}) {
                HWND control = GetDlgItem(m_instrumentPanel, id);
                const RECT rect = WindowRectIn(control, m_instrumentPanel);
                MoveVertically(control, centre - (rect.bottom - rect.top) / 2);
            }
        }
    }
    // Read after the loop above has moved it, so that the upper titles follow slot 0's new place.
    const RECT selector =
        WindowRectIn(GetDlgItem(m_instrumentPanel, SelectorId(0, Side::Upper)), m_instrumentPanel);
    for (int id : {IDC_LABEL_INSTRUMENTS_UPPER, IDC_LABEL_VOLUME_UPPER}) {
        MoveVertically(GetDlgItem(m_instrumentPanel, id), selector.top - titleHeight - 1);
    }
    // The gap band is grid rows 9 and 10.
    for (int id : {IDC_LABEL_INSTRUMENTS_LOWER, IDC_LABEL_VOLUME_LOWER}) {
        MoveVertically(GetDlgItem(m_instrumentPanel, id),
                       m_gridTop + kCell * 9 * scale - titleHeight / 2);
    }
    MoveVertically(GetDlgItem(m_instrumentPanel, IDC_SET_DEFAULT),
                   m_gridTop + kGridRasterHeight * scale + DialogUnitsY(m_instrumentPanel, 8));
}

void CMainFrame::PlaceOnScreen() {
    // The size worked out from the screen, grown to what the content needs and kept inside
    // the work area.
    const FrameGeometry formula =
        MainFrameGeometry(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    const SIZE client = NeededClientSize();
    RECT needed{0, 0, client.cx, client.cy};
    // Turns the client size into a window size, with TRUE counting the menu bar. Starting from 0,
    // 0, the frame pushes left and top below zero, so the width and height are taken as
    // differences.
    AdjustWindowRectEx(&needed, static_cast<DWORD>(GetWindowLongW(m_hwnd, GWL_STYLE)), TRUE,
                       static_cast<DWORD>(GetWindowLongW(m_hwnd, GWL_EXSTYLE)));
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const FrameGeometry frame =
        FitMainFrame(formula, needed.right - needed.left, needed.bottom - needed.top,
                     {work.left, work.top, work.right - work.left, work.bottom - work.top});
    SetWindowPos(m_hwnd, nullptr, frame.left, frame.top, frame.width, frame.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    // Handle has no case for WM_SIZE, so code that changes the window's size has to lay out the
    // children itself.
    Layout();
}

// True means that the message has been dealt with here and the caller must not translate or
// dispatch it again.
bool CMainFrame::PanelDialogMessage(MSG& message) {
    // Tab and Shift+Tab go round every tab stop of the window, the grid and both panels', as
    // in a dialog: the panels' own handling would keep the focus inside one panel.
    if (message.message == WM_KEYDOWN && message.wParam == VK_TAB && GetKeyState(VK_CONTROL) >= 0 &&
        GetKeyState(VK_MENU) >= 0 && (message.hwnd == m_hwnd || IsChild(m_hwnd, message.hwnd))) {
        HWND focus = GetFocus();
        // A focus outside this window cannot be the starting point; null lets the search begin at
        // one end of the window's controls.
        HWND next = GetNextDlgTabItem(m_hwnd, focus && IsChild(m_hwnd, focus) ? focus : nullptr,
                                      GetKeyState(VK_SHIFT) < 0);
        if (next) {
            SetFocus(next);
            // An edit box taken by Tab has all its text selected, to be typed over.
            if (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) {
                SendMessageW(next, EM_SETSEL, 0, -1);
            }
        }
        return true;
    }
    // Other messages go only to the panel they are meant for. One for the grid falls through to
    // false, so the grid keeps its own keys.
    for (HWND panel : {m_instrumentPanel, m_transportPanel}) {
        if (panel && (message.hwnd == panel || IsChild(panel, message.hwnd)) &&
            IsDialogMessageW(panel, &message)) {
            return true;
        }
    }
    return false;
}

// The menu is renewed with every step, since a commit can change what Undo and Redo are called and
// whether they are enabled.
void CMainFrame::Commit(const std::string& name) {
    m_history->Commit(name);
    UpdateEditMenu();
}

void CMainFrame::UpdateEditMenu() {
    HMENU menu = GetMenu(m_hwnd);
    // A step named Volume gives "&Undo Volume", a tab and "Ctrl+Z"; without a name only the verb
    // and the key are left. The part after the tab is just shown at the right of the menu and
    // binds no key.
    const auto label = [](const char* verb, const std::string& step, const char* key) {
        std::string text = verb;
        if (!step.empty()) {
            text += " " + step;
        }
        return Widen(text + "\t" + key);
    };
    const std::wstring undo = label("&Undo", m_history->UndoName(), "Ctrl+Z");
    const std::wstring redo = label("&Redo", m_history->RedoName(), "Ctrl+Y");
    ModifyMenuW(menu, ID_EDIT_UNDO,
                MF_BYCOMMAND | MF_STRING | (m_history->CanUndo() ? 0 : MF_GRAYED), ID_EDIT_UNDO,
                undo.c_str());
    ModifyMenuW(menu, ID_EDIT_REDO,
                MF_BYCOMMAND | MF_STRING | (m_history->CanRedo() ? 0 : MF_GRAYED), ID_EDIT_REDO,
                redo.c_str());
}

void CMainFrame::OnCommand(int command) {
    switch (command) {
        case ID_FILE_NEW:
            OnFileNew();
            break;
        case ID_FILE_OPEN:
            OnFileOpen();
            break;
        case ID_FILE_SAVE:
            // The path is empty while the document has no file, and DoSave then asks for a name;
            // Save As passes an empty path to get the same question.
            DoSave(m_doc.GetPathName());
            break;
        case ID_FILE_SAVE_AS:
            DoSave(std::string());
            break;
        case ID_FILE_PRINT:
            OnPrint();
            break;
        case ID_APP_EXIT:
            OnClose();
            break;
        case ID_APP_ABOUT:
            RunAboutBox(m_hwnd);
            break;
        case ID_EDIT_UNDO:
            if (m_history->Undo()) {
                ShowReplacedPattern();
            }
            break;
        case ID_EDIT_REDO:
            if (m_history->Redo()) {
                ShowReplacedPattern();
            }
            break;
        default:
            if (command >= ID_FILE_MRU_FILE1 &&
                command < ID_FILE_MRU_FILE1 + static_cast<int>(m_recentFiles.size())) {
                // A copy, not a reference: both saving and opening go through AddRecentFile, which
                // reorders the list while this path is still in use.
                const std::string path = m_recentFiles[command - ID_FILE_MRU_FILE1];
                OpenWithPrompt(path);
            }
            break;
    }
}

// WM_INITDIALOG carries the frame's address, kept in DWLP_USER for later messages; answering FALSE
// stops the dialog from taking the keyboard focus. Messages before it find null and are left to
// the dialog's default handling. TransportProc works the same way.
INT_PTR CALLBACK CMainFrame::InstrumentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        return FALSE;
    }
    auto* self = reinterpret_cast<CMainFrame*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    return self ? self->OnInstrumentMessage(message, wParam, lParam) : FALSE;
}

INT_PTR CALLBACK CMainFrame::TransportProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        return FALSE;
    }
    auto* self = reinterpret_cast<CMainFrame*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    return self ? self->OnTransportMessage(message, wParam, lParam) : FALSE;
}

// A change takes one route here: the panel state and the document are updated under the lock, the
// controls are shown again from the state, and the step is committed once the lock is released.
// Nothing is taken in while the frame itself is setting the controls.
INT_PTR CMainFrame::OnInstrumentMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_showingState || !m_history) {
        return FALSE;
    }
    int slot = 0;
    Side side = Side::Upper;
    if (message == WM_COMMAND) {
        const int id = LOWORD(wParam);
        if (id == IDC_SET_DEFAULT && HIWORD(wParam) == BN_CLICKED) {
            {
                const ViewLock::Hold hold(m_doc.Lock());
                OnSetDefault(m_panels.instruments, m_doc);
            }
            ShowInstrumentState();
            Commit("Set Default");
            return TRUE;
        }
        if (HIWORD(wParam) == CBN_SELCHANGE &&
            FindControl(id, kUpperSelectors, kLowerSelectors, slot, side)) {
            const int selection =
                static_cast<int>(SendMessageW(reinterpret_cast<HWND>(lParam), CB_GETCURSEL, 0, 0));
            {
                const ViewLock::Hold hold(m_doc.Lock());  // playback reads the lanes
                OnInstrumentSelected(m_panels.instruments, m_doc, slot, side, selection);
            }
            ShowInstrumentState();
            Commit("Instrument");
            return TRUE;
        }
    }
    // A slider sends its own handle in lParam; a window's standard scroll bar leaves it null.
    if (message == WM_HSCROLL && lParam) {
        auto* control = reinterpret_cast<HWND>(lParam);
        if (FindControl(GetDlgCtrlID(control), kUpperSliders, kLowerSliders, slot, side)) {
            // Asked from the slider, because the message itself holds the position only for the
            // thumb codes.
            const int position = static_cast<int>(SendMessageW(control, TBM_GETPOS, 0, 0));
            {
                const ViewLock::Hold hold(m_doc.Lock());
                OnVolumeSliderMoved(m_panels.instruments, m_doc, slot, side, position);
            }
            ShowInstrumentState();
            // A drag is one step, taken when it is let go.
            if (LOWORD(wParam) != TB_THUMBTRACK) {
                Commit("Volume");
            }
            return TRUE;
        }
    }
    return FALSE;
}

INT_PTR CMainFrame::OnTransportMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_showingState || !m_history) {
        return FALSE;
    }
    if (message == WM_COMMAND) {
        const int id = LOWORD(wParam);
        if (id == IDC_TEMPO_BOX && HIWORD(wParam) == EN_CHANGE) {
            // EN_CHANGE comes with every change of the text, so typing 95 passes through here
            // twice. ShowTransportState then puts the state's text and caret into the box, so what
            // stays there is what OnTempoTextEdited left in the state.
            OnTempoTextEdited(m_panels.transport, m_doc,
                              ControlText(reinterpret_cast<HWND>(lParam)));
            ShowTransportState();
            Commit("Tempo");
            return TRUE;
        }
        if (HIWORD(wParam) == BN_CLICKED &&
            (id == IDC_PLAY || id == IDC_STOP || id == IDC_PAUSE || id == IDC_CLEAR_ALL ||
             id == IDC_MORE_BEATS || id == IDC_FEWER_BEATS)) {
            {
                const ViewLock::Hold hold(m_doc.Lock());
                // These buttons are commands of the grid's view, which is also where the name of
                // the undo step comes from.
                m_grid->View().OnCommand(id);
            }
            Commit(m_grid->View().LastEditName());
            return TRUE;
        }
    }
    if (message == WM_HSCROLL &&
        reinterpret_cast<HWND>(lParam) == GetDlgItem(m_transportPanel, IDC_TEMPO_SLIDER)) {
        const int position =
            static_cast<int>(SendMessageW(reinterpret_cast<HWND>(lParam), TBM_GETPOS, 0, 0));
        OnTempoSliderMoved(m_panels.transport, m_doc, position);
        ShowTransportState();
        if (LOWORD(wParam) != TB_THUMBTRACK) {
            Commit("Tempo");
        }
        return TRUE;
    }
    return FALSE;
}

void CMainFrame::ShowInstrumentState() {
    m_showingState = true;
    for (Side side : {Side::Upper, Side::Lower}) {
        for (int slot = 0; slot < kSlots; ++slot) {
            HWND selector = GetDlgItem(m_instrumentPanel, SelectorId(slot, side));
            const int entry = m_panels.instruments.Instrument(slot, side);
            // Controls are written only where they differ from the state, so a slider in mid-drag
            // is left alone and the others are not redrawn.
            if (SendMessageW(selector, CB_GETCURSEL, 0, 0) != entry) {
                SendMessageW(selector, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
            }
            HWND slider = GetDlgItem(m_instrumentPanel, SliderId(slot, side));
            const int position = m_panels.instruments.Volume(slot, side);
            if (SendMessageW(slider, TBM_GETPOS, 0, 0) != position) {
                SendMessageW(slider, TBM_SETPOS, TRUE, position);
            }
        }
    }
    m_showingState = false;
}

void CMainFrame::ShowTransportState() {
    // Setting the tempo box's text sends EN_CHANGE back from inside the call. Without the flag,
    // OnTransportMessage would take it for typing and commit a step.
    m_showingState = true;
    const TransportPanelState& state = m_panels.transport;
    HWND slider = GetDlgItem(m_transportPanel, IDC_TEMPO_SLIDER);
    if (SendMessageW(slider, TBM_GETPOS, 0, 0) != state.tempoPosition) {
        SendMessageW(slider, TBM_SETPOS, TRUE, state.tempoPosition);
    }
    HWND tempo = GetDlgItem(m_transportPanel, IDC_TEMPO_BOX);
    if (ControlText(tempo) != state.tempoText) {
        SetControlText(tempo, state.tempoText);
    }
    // Equal start and end give a caret with no selection. Replacing the text sends the caret to
    // the start, so it is put back here, or the next typed digit would land in front.
    SendMessageW(tempo, EM_SETSEL, state.tempoCaret, static_cast<LPARAM>(state.tempoCaret));
    SendMessageW(tempo, EM_SCROLLCARET, 0, 0);
    SetControlText(GetDlgItem(m_transportPanel, IDC_PERIOD_BOX), state.periodText);
    SetControlText(GetDlgItem(m_transportPanel, IDC_BEATS_BOX), state.beatsPerBarText);
    m_showingState = false;
}

void CMainFrame::UpdateBarsFromDocument() {
    {
        const ViewLock::Hold hold(m_doc.Lock());
        // The qualified name reaches the free function; without it this method's own name would
        // hide it.
        brevanta::UpdateBarsFromDocument(m_panels, m_doc);
    }
    ShowInstrumentState();
    ShowTransportState();
    m_grid->Redraw();
    SetWindowTextW(m_hwnd, kTitle);
}

// Follows a successful Undo or Redo. Unlike UpdateBarsFromDocument it tells the view that the
// pattern was replaced, and it renews the Undo and Redo entries, which OpenDocumentFile does
// itself after resetting the history.
void CMainFrame::ShowReplacedPattern() {
    {
        const ViewLock::Hold hold(m_doc.Lock());
        brevanta::UpdateBarsFromDocument(m_panels, m_doc);
        m_grid->View().OnPatternReplaced();
    }
    ShowInstrumentState();
    ShowTransportState();
    UpdateEditMenu();
}

void CMainFrame::ShowError(const std::string& text) {
    MessageBoxW(m_hwnd, Widen(text).c_str(), kTitle, MB_OK | MB_ICONWARNING);
}

bool CMainFrame::OpenDocumentFile(const std::string& path) {
    FileResult result;
    {
        // Playback reads the pattern as it steps.
        const ViewLock::Hold hold(m_doc.Lock());
        // The check comes before the document is touched, and one hold covers both, so playback
        // cannot step in between.
        result = CheckOutputFile(m_grid->View().GetMidiOutput(), path, false);
        if (result.ok) {
            result = m_doc.OnOpenDocument(path);
        }
    }
    if (!result.ok) {
        // Shown after the lock is released; otherwise playback would be held up for as long as the
        // message box stays open.
        ShowError(result.message);
        return false;
    }
    AddRecentFile(path);
    UpdateBarsFromDocument();
    // The steps so far belong to the pattern just replaced. A file that could not be opened does
    // not get here, so the history is then kept.
    m_history->Reset();
    UpdateEditMenu();
    return true;
}

void CMainFrame::OpenWithPrompt(const std::string& path) {
    if (SaveModified()) {
        OpenDocumentFile(path);
    }
}

// True means that the caller may go on and give up the current state: nothing was unsaved, the
// save worked, or the answer was No. Cancel gives false, and so does a save that fails or is
// itself cancelled, so no changes are dropped by mistake.
bool CMainFrame::SaveModified() {
    if (!m_doc.IsModified()) {
        return true;
    }
    const std::string question = "Save changes to " + DisplayName(m_doc.GetPathName()) + "?";
    switch (MessageBoxW(m_hwnd, Widen(question).c_str(), kTitle, MB_YESNOCANCEL | MB_ICONWARNING)) {
        case IDYES:
            return DoSave(m_doc.GetPathName());
        case IDNO:
            return true;
        default:
            return false;
    }
}

// False covers a cancelled dialog as well as a failed save. The recent list and the history's
// saved mark are touched only after the file has been written.
bool CMainFrame::DoSave(const std::string& path) {
    std::string target = path;
    if (target.empty()) {
        std::wstring buffer(32768, L'\0');
        const std::wstring current = Widen(m_doc.GetPathName());
        std::copy(current.begin(), current.end(), buffer.begin());
        OPENFILENAMEW dialog{};
        dialog.lStructSize = sizeof(dialog);
        dialog.hwndOwner = m_hwnd;
        // A filter list ends with two nulls; the second is the string literal's own.
        dialog.lpstrFilter = L"Brevanta Files (*.beat)\0*.beat\0";
        dialog.lpstrFile = buffer.data();
        dialog.nMaxFile = static_cast<DWORD>(buffer.size());
        dialog.lpstrDefExt = L"beat";
        dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
        if (!LateGetSaveFileName(&dialog)) {
            return false;
        }
        // Reading through c_str stops at the first null, so the unused rest of the buffer does not
        // become part of the path.
        target = Narrow(buffer.c_str());
    }
    FileResult result;
    {
        const ViewLock::Hold hold(m_doc.Lock());
        result = CheckOutputFile(m_grid->View().GetMidiOutput(), target, true);
    }
    if (result.ok) {
        // No lock: a save reads nothing that playback's thread writes, and the disk may keep
        // it waiting.
        result = m_doc.OnSaveDocument(target);
    }
    if (!result.ok) {
        // The pattern stays marked modified, so closing still asks.
        ShowError(result.message);
        return false;
    }
    AddRecentFile(target);
    m_history->SetSaved();
    SetWindowTextW(m_hwnd, kTitle);
    return true;
}

void CMainFrame::OnFileNew() {
    // The new-document step keeps the pattern; it only forgets the file and the mark.
    if (SaveModified()) {
        m_doc.OnNewDocument();
        m_history->SetSaved();
    }
}

void CMainFrame::OnFileOpen() {
    // The file first: cancelling the dialog leaves the pattern as it was, unsaved and unasked.
    std::wstring buffer(32768, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = m_hwnd;
    dialog.lpstrFilter = L"Brevanta Files (*.beat)\0*.beat\0";
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = static_cast<DWORD>(buffer.size());
    dialog.lpstrDefExt = L"beat";
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (LateGetOpenFileName(&dialog)) {
        OpenWithPrompt(Narrow(buffer.c_str()));
    }
}

void CMainFrame::OnPrint() {
    PRINTDLGW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = m_hwnd;
    // PD_RETURNDC makes the dialog hand over a printer DC, which belongs to the caller and is
    // deleted below, like the two global memory handles.
    dialog.Flags = PD_RETURNDC | PD_NOPAGENUMS | PD_NOSELECTION | PD_USEDEVMODECOPIESANDCOLLATE;
    if (!LatePrintDlg(&dialog)) {
        // Cancelled, or no printer installed, which the dialog has told the user itself.
        const DWORD error = LateCommDlgExtendedError();
        // An error of 0 means that the user cancelled, which calls for no message.
        if (error != 0 && error != PDERR_NODEFAULTPRN) {
            ShowError("Unable to print.");
        }
        return;
    }
    HDC dc = dialog.hDC;
    DOCINFOW document{};
    document.cbSize = sizeof(document);
    document.lpszDocName = L"Brevanta";
    // Both calls return a value above zero when they work, and && keeps a page from being started
    // without a document.
    bool ok = StartDocW(dc, &document) > 0 && StartPage(dc) > 0;
    if (ok) {
        // The printable area in the printer's own pixels, counted from its upper left corner.
        const RECT page{0, 0, GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES)};
        m_grid->PaintTo(dc, page);
        ok = EndPage(dc) > 0 && EndDoc(dc) > 0;
    }
    DeleteDC(dc);
    if (dialog.hDevMode) {
        GlobalFree(dialog.hDevMode);
    }
    if (dialog.hDevNames) {
        GlobalFree(dialog.hDevNames);
    }
    if (!ok) {
        ShowError("Unable to print.");
    }
}

bool CMainFrame::Busy() const {
    // A modal dialog or message box disables this window; a menu of the grid is an edit.
    return !IsWindowEnabled(m_hwnd) || m_grid->Editing();
}

void CMainFrame::OnClose() {
    if (Busy()) {
        // Asked again once the menu or dialog open now has closed.
        m_closeRequested = true;
        // Setting a timer that is already running only restarts it, so repeated requests do not
        // add up.
        SetTimer(m_hwnd, kRequestTimer, kRequestPollMs, nullptr);
        return;
    }
    if (!SaveModified()) {
        return;
    }
    // Sends WM_DESTROY, which stops playback, saves the recent list and ends the message loop.
    DestroyWindow(m_hwnd);
}

void CMainFrame::Queue(const std::string& path) {
    // A path that is already waiting is not added again: a, b, a leaves a, b. The message is
    // posted even so, which does no harm, since RunRequests returns at once when nothing waits.
    if (std::find(m_requests.begin(), m_requests.end(), path) == m_requests.end()) {
        m_requests.push_back(path);
    }
    // Never inside the caller's handler: the prompt runs a loop of its own.
    PostMessageW(m_hwnd, kOpenRequestsMessage, 0, 0);
}

// Takes one path per message, and a request to close only when no path is left. The prompt's own
// loop can deliver this message again while it is open; Busy then finds the window disabled, and
// the nested call only sets the timer.
void CMainFrame::RunRequests() {
    if (m_requests.empty() && !m_closeRequested) {
        return;
    }
    if (Busy()) {
        SetTimer(m_hwnd, kRequestTimer, kRequestPollMs, nullptr);
        return;
    }
    if (!m_requests.empty()) {
        // Copied and removed before the prompt opens, so a nested run cannot find the same path
        // again.
        const std::string path = m_requests.front();
        m_requests.pop_front();
        OpenWithPrompt(path);
        if (!m_requests.empty()) {
            PostMessageW(m_hwnd, kOpenRequestsMessage, 0, 0);
        }
        return;
    }
    // Cleared before OnClose, which sets it again if the window is busy; clearing it afterwards
    // would lose that request.
    m_closeRequested = false;
    OnClose();
}

void CMainFrame::LoadRecentFiles() {
    m_recentFiles.clear();
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRecentKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return;
    }
    // Values that are missing or empty are skipped and later ones move up: with only File1 and
    // File3 present, the list has two entries.
    for (std::size_t i = 0; i < kRecentFiles; ++i) {
        const std::wstring name = L"File" + std::to_wstring(i + 1);
        wchar_t value[32768];
        // One character is held back so that the null written below fits even if the stored text
        // has none: at most 65534 bytes come in, which puts it at index 32767, the last one. A
        // longer value makes the query fail and is skipped.
        DWORD size = sizeof(value) - sizeof(wchar_t);
        DWORD type = 0;
        if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value),
                             &size) == ERROR_SUCCESS &&
            type == REG_SZ && size >= sizeof(wchar_t)) {
            value[size / sizeof(wchar_t)] = L'\0';
            if (value[0] != L'\0') {
                m_recentFiles.push_back(Narrow(value));
            }
        }
    }
    RegCloseKey(key);
}

void CMainFrame::AddRecentFile(const std::string& path) {
    // Windows' paths ignore case: one entry per file.
    wchar_t full[32768];
    const std::wstring wide = Widen(path);
    const DWORD length = GetFullPathNameW(wide.c_str(), 32768, full, nullptr);
    // GetFullPathNameW returns 0 on failure and the size it needs when the buffer is too small; in
    // both cases the path is kept as given.
    const std::string entry = length > 0 && length < 32768 ? Narrow(full) : path;
    const std::wstring entryWide = Widen(entry);
    // Taking the entry out before putting it in front moves a known file up: A, B, C, D with C
    // becomes C, A, B, D, while a new E gives E, A, B, C.
    m_recentFiles.erase(std::remove_if(m_recentFiles.begin(), m_recentFiles.end(),
                                       [&entryWide](const std::string& other) {
                                           return lstrcmpiW(Widen(other).c_str(),
                                                            entryWide.c_str()) == 0;
                                       }),
                        m_recentFiles.end());
    m_recentFiles.insert(m_recentFiles.begin(), entry);
    if (m_recentFiles.size() > kRecentFiles) {
        m_recentFiles.resize(kRecentFiles);
    }
    // At once, not only at the end: a program that does not end well keeps its list too.
    SaveRecentFiles();
    UpdateRecentFileMenu();
}

void CMainFrame::SaveRecentFiles() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRecentKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return;
    }
    for (std::size_t i = 0; i < kRecentFiles; ++i) {
        const std::wstring name = L"File" + std::to_wstring(i + 1);
        if (i < m_recentFiles.size()) {
            const std::wstring value = Widen(m_recentFiles[i]);
            // The size is in bytes and counts the terminating null, which REG_SZ data should
            // include.
            RegSetValueExW(key, name.c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        } else {
            // Removes what an earlier, longer list left behind, so that it does not return at the
            // next load.
            RegDeleteValueW(key, name.c_str());
        }
    }
    RegCloseKey(key);
}

// Builds the entries anew each time: the old ones are deleted by command, then the current ones go
// in before Exit, which has to stay the last item of the first menu.
void CMainFrame::UpdateRecentFileMenu() {
    HMENU file = GetSubMenu(GetMenu(m_hwnd), 0);
    for (std::size_t i = 0; i < kRecentFiles; ++i) {
        DeleteMenu(file, ID_FILE_MRU_FILE1 + static_cast<UINT>(i), MF_BYCOMMAND);
    }
    if (m_recentSeparator) {
        // The separator has no command of its own, so it is found by place: with the files gone it
        // is next to last. The flag guards this, as without a separator another item would be
        // deleted.
        DeleteMenu(file, static_cast<UINT>(GetMenuItemCount(file) - 2), MF_BYPOSITION);
        m_recentSeparator = false;
    }
    // The list stands before Exit, with a separator of its own.
    const UINT exit = static_cast<UINT>(GetMenuItemCount(file) - 1);
    for (std::size_t i = 0; i < m_recentFiles.size(); ++i) {
        std::string escaped;
        for (char c : DisplayName(m_recentFiles[i])) {
            // A single ampersand would mark an access key, a doubled one shows as itself: R&B.beat
            // as the first file becomes "&1 R&&B.beat".
            escaped += c == '&' ? std::string("&&") : std::string(1, c);
        }
        const std::wstring text = Widen("&" + std::to_string(i + 1) + " " + escaped);
        // Each insertion pushes Exit down by one. With Exit at position 7 and two files, the files
        // take 7 and 8, the separator 9, and Exit ends at 10.
        InsertMenuW(file, exit + static_cast<UINT>(i), MF_BYPOSITION | MF_STRING,
                    ID_FILE_MRU_FILE1 + i, text.c_str());
    }
    if (!m_recentFiles.empty()) {
        InsertMenuW(file, exit + static_cast<UINT>(m_recentFiles.size()),
                    MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
        m_recentSeparator = true;
    }
    DrawMenuBar(m_hwnd);
}

}  // namespace brevanta::win32
