/*
 * Hosts the grid view in a child window: mouse positions are converted to raster coordinates for
 * the view, and its raster is stretched to the screen on paint. The object owns the view and the
 * sequencer whose thread steps it, so the two sides share the view under the document's lock.
 * Clicks, bound keys and the accessible Toggle go through Edit, which calls the edit observer and
 * then informs assistive tools. A full redraw is just marked by InvalidateView and done at the
 * next paint.
 */
#include "GridWindow.h"

#include <windowsx.h>

#include "Dialogs.h"
#include "GridAccessibleObject.h"
#include "LateBound.h"
#include "Text.h"
#include "ThreadPriority.h"

namespace brevanta::win32 {

namespace {

constexpr wchar_t kClassName[] = L"BrevantaGrid";

BITMAPINFO RasterBitmapInfo(const Raster& raster) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = raster.Width();
    info.bmiHeader.biHeight = -raster.Height();  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

}  // namespace

// The view may call its host while it is being built, before a window exists, so ShowMessage and
// InvalidateView test m_hwnd. The thread is launched last, when it has a view to step.
GridWindow::GridWindow(CBrevantaDoc& doc, MidiSink* sink)
    : m_doc(doc), m_sequencer(std::make_unique<Sequencer>(m_clock)) {
    m_view = std::make_unique<CBrevantaView>(doc, *this, sink);
    m_sequencer->Attach(*m_view);
    m_sequencer->Launch([] { RaiseStepThread(); });
}

// Shutdown must be explicit: m_view is declared after m_sequencer and so is destroyed first, while
// the thread could still step it.
GridWindow::~GridWindow() {
    // The thread goes before the view it steps.
    m_sequencer->Shutdown();
}

void GridWindow::RegisterClass(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    // With this style a quick second press arrives as WM_LBUTTONDBLCLK, which Handle leaves to the
    // default; its release is still WM_LBUTTONUP, so both clicks act.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);
}

HWND GridWindow::Create(HWND parent, int x, int y) {
    const SIZE size = PixelSize();
    // The last argument carries this object to WindowProc, which sets m_hwnd before
    // CreateWindowExW returns, as messages sent during creation need it.
    m_hwnd = CreateWindowExW(0, kClassName, L"Pattern grid", WS_CHILD | WS_VISIBLE | WS_TABSTOP, x,
                             y, size.cx, size.cy, parent, nullptr,
                             reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)),
                             this);
    return m_hwnd;
}

SIZE GridWindow::PixelSize() const {
    return {kGridRasterWidth * m_scale, kGridRasterHeight * m_scale};
}

// The raster keeps its size and just the stretching changes, so no OnDraw is requested. Values
// below 1 become 1 because mouse positions are divided by the scale.
void GridWindow::SetScale(int scale) {
    m_scale = scale < 1 ? 1 : scale;
    if (m_hwnd) {
        const SIZE size = PixelSize();
        SetWindowPos(m_hwnd, nullptr, 0, 0, size.cx, size.cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        InvalidateRect(m_hwnd, nullptr, FALSE);
    }
}

LRESULT CALLBACK GridWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* self = static_cast<GridWindow*>(create->lpCreateParams);
        self->m_hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<GridWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return self ? self->Handle(message, wParam, lParam)
                : DefWindowProcW(hwnd, message, wParam, lParam);
}

// The signed macros keep positions left of or above the window negative. At scale 2, pixel (85,
// 41) becomes raster point (42, 20).
Point GridWindow::ToRaster(LPARAM lParam) const {
    return {GET_X_LPARAM(lParam) / m_scale, GET_Y_LPARAM(lParam) / m_scale};
}

LRESULT GridWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE: {
            const ViewLock::Hold hold(Lock());
            // The view gets its size in raster pixels, whatever the scale. Clearing the mark
            // afterwards lets the first paint copy the raster as it stands, unless something marks
            // it again.
            m_view->SetClientSize(kGridRasterWidth, kGridRasterHeight);
            m_redrawPending = false;
            return 0;
        }
        case WM_PAINT:
            OnPaint();
            return 0;
        case WM_ERASEBKGND:
            return 1;  // the raster covers the whole window
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
            SetFocus(m_hwnd);
            return 0;
        case WM_LBUTTONUP: {
            const Point client = ToRaster(lParam);
            // Held across the hit test and the edit so that no playback step falls between them;
            // Edit takes the same lock again inside.
            const ViewLock::Hold hold(Lock());
            // A click on a box puts the focus cell there; one on a bar line changes nothing.
            if (m_view->HitTestBarLine(client.x, client.y) < 0) {
                m_view->FocusAt(client);
            }
            Edit([this, client] { m_view->OnLButtonUp(client); });
            return 0;
        }
        case WM_RBUTTONUP: {
            // The context menu comes on the release; no WM_CONTEXTMENU follows.
            const Point client = ToRaster(lParam);
            const ViewLock::Hold hold(Lock());
            Edit([this, client] { m_view->OnContextMenu(ClientToScreen(client)); });
            return 0;
        }
        case WM_CONTEXTMENU:
            // Only the keyboard's request reaches here (the menu key, Shift+F10).
            Edit([this] { m_view->OnKeyDown(GridKey::Menu); });
            return 0;
        case WM_MOUSEMOVE: {
            const Point client = ToRaster(lParam);
            const ViewLock::Hold hold(Lock());
            m_view->OnMouseMove(client);
            return 0;
        }
        case WM_GETDLGCODE:
            // Claims arrows and characters from dialog-style keyboard handling; Tab is not
            // claimed, so it can still move to the next control.
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_KEYDOWN:
            if (KeyDown(wParam)) {
                return 0;
            }
            break;
        case WM_SETFOCUS:
        case WM_KILLFOCUS: {
            {
                const ViewLock::Hold hold(Lock());
                m_view->SetFocusVisible(message == WM_SETFOCUS);
            }
            if (message == WM_SETFOCUS) {
                // Child numbers start at 1, so 0 makes a focused cell be announced again even if
                // it was the last one announced.
                m_notifiedCell = 0;
                NotifyFocusCell();
            }
            return 0;
        }
        case WM_GETOBJECT:
            // Both sides are cut to 32 bits, since OBJID_CLIENT is negative as a LONG and lParam
            // may come without its sign extended.
            if (static_cast<LONG>(lParam) == static_cast<LONG>(OBJID_CLIENT)) {
                if (!m_accessible) {
                    m_accessible = new GridAccessibleObject(m_hwnd, *m_view);
                }
                return LateLresultFromObject(__uuidof(IAccessible), wParam, m_accessible);
            }
            break;
        case GridAccessibleObject::kToggleMessage: {
            // As Space on that cell: the focus cell goes there and its box toggles.
            const Point centre =
                CBrevantaView::CellCentre(static_cast<int>(wParam), static_cast<int>(lParam));
            Edit([this, centre] {
                m_view->FocusAt(centre);
                m_view->OnKeyDown(GridKey::Toggle);
            });
            return 0;
        }
        case WM_DESTROY:
            if (m_accessible) {
                // Detach comes before Release because a client's reference can keep the object
                // alive beyond the window and the view.
                m_accessible->Detach();
                m_accessible->Release();
                m_accessible = nullptr;
            }
            break;
        default:
            break;
    }
    return DefWindowProcW(m_hwnd, message, wParam, lParam);
}

// Returns false for a key the grid does not use, which Handle then passes to DefWindowProcW. Any
// Ctrl or Shift combination counts as unused.
bool GridWindow::KeyDown(WPARAM key) {
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    const bool ctrl = GetKeyState(VK_CONTROL) < 0;
    if (ctrl) {
        return false;
    }
    struct Binding {
        WPARAM key;
        GridKey gridKey;
    };
    static constexpr Binding kBindings[] = {
        {VK_LEFT, GridKey::Left},    {VK_RIGHT, GridKey::Right},   {VK_UP, GridKey::Up},
        {VK_DOWN, GridKey::Down},    {VK_HOME, GridKey::Home},     {VK_END, GridKey::End},
        {VK_SPACE, GridKey::Toggle}, {VK_RETURN, GridKey::Toggle},
    };
    if (shift) {
        return false;  // Shift+F10 arrives as WM_CONTEXTMENU
    }
    for (const Binding& binding : kBindings) {
        if (binding.key == key) {
            const GridKey gridKey = binding.gridKey;
            Edit([this, gridKey] { m_view->OnKeyDown(gridKey); });
            return true;
        }
    }
    return false;
}

void GridWindow::Edit(const std::function<void()>& edit) {
    // A menu or dialog the edit opens gives the lock up while it waits.
    const ViewLock::Hold hold(Lock());
    // A count rather than a flag, since a menu or dialog runs its own message loop and another
    // edit can start inside this one; Editing stays true until the outermost edit ends.
    ++m_editDepth;
    edit();
    --m_editDepth;
    if (m_onEdit) {
        m_onEdit();
    }
    NotifyFocusCell();
}

// Sends nothing until a client has asked for the accessible object, or while the focus is
// elsewhere. Moving from child 131 to 132 sends a focus event and a state change; toggling 131 in
// place sends the state change alone.
void GridWindow::NotifyFocusCell() {
    if (!m_accessible || GetFocus() != m_hwnd) {
        return;
    }
    LONG cell = 0;
    {
        const ViewLock::Hold hold(Lock());
        cell = m_accessible->ChildId(m_view->FocusRow(), m_view->FocusColumn());
    }
    const LONG id = cell > 0 ? cell : CHILDID_SELF;
    if (id != m_notifiedCell) {
        m_notifiedCell = id;
        NotifyWinEvent(EVENT_OBJECT_FOCUS, m_hwnd, OBJID_CLIENT, id);
    }
    // A click or key may have selected or cleared the box there.
    NotifyWinEvent(EVENT_OBJECT_STATECHANGE, m_hwnd, OBJID_CLIENT, id);
}

void GridWindow::OnPaint() {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(m_hwnd, &paint);
    {
        const ViewLock::Hold hold(Lock());
        // Several InvalidateView calls before a paint cost one OnDraw. The lock keeps playback's
        // thread from changing the raster during the copy.
        if (m_redrawPending) {
            m_redrawPending = false;
            m_view->OnDraw();
        }
        const Raster& raster = m_view->GetRaster();
        const BITMAPINFO info = RasterBitmapInfo(raster);
        // Whole pixels of the raster per screen pixel: no smoothing, lines stay sharp.
        StretchDIBits(dc, 0, 0, raster.Width() * m_scale, raster.Height() * m_scale, 0, 0,
                      raster.Width(), raster.Height(), raster.Data(), &info, DIB_RGB_COLORS,
                      SRCCOPY);
    }
    EndPaint(m_hwnd, &paint);
}

void GridWindow::Redraw() {
    InvalidateView();
}

void GridWindow::PaintTo(HDC dc, const RECT& area) {
    const ViewLock::Hold hold(Lock());
    if (m_redrawPending) {
        m_redrawPending = false;
        m_view->OnDraw();
    }
    // The pointer's hover colour and the focus cell are no part of the pattern.
    const int hovered = m_view->m_hoveredLine;
    // Relies on a second toggle undoing the first: the line is taken out here and put back after
    // the copy, under one hold of the lock.
    if (hovered >= 0) {
        m_view->ToggleHoverLine(hovered);
    }
    const bool focused = m_view->FocusVisible();
    m_view->SetFocusVisible(false);
    const Raster& raster = m_view->GetRaster();
    // The added 2 keeps the divisor below above zero even with no used columns.
    const int width = kCell * m_doc.UsedColumns() + 2;
    const int height = kGridRasterHeight;
    const int areaWidth = area.right - area.left;
    const int areaHeight = area.bottom - area.top;
    // As large as fits, in proportion.
    int targetWidth = areaWidth;
    // Full width is tried first, then full height if that is too tall: a 400 by 200 source in a
    // 1000 by 300 area would need height 500, so it becomes 600 by 300. The long long products
    // avoid overflow at printer resolutions.
    int targetHeight = static_cast<int>(static_cast<long long>(areaWidth) * height / width);
    if (targetHeight > areaHeight) {
        targetHeight = areaHeight;
        targetWidth = static_cast<int>(static_cast<long long>(areaHeight) * width / height);
    }
    const BITMAPINFO info = RasterBitmapInfo(raster);
    SetStretchBltMode(dc, COLORONCOLOR);
    // All of the raster's rows, the used columns only.
    StretchDIBits(dc, area.left, area.top, targetWidth, targetHeight, 0, 0, width, height,
                  raster.Data(), &info, DIB_RGB_COLORS, SRCCOPY);
    m_view->SetFocusVisible(focused);
    if (hovered >= 0) {
        m_view->ToggleHoverLine(hovered);
    }
}

void GridWindow::StartStepTimer(int periodMs) {
    m_sequencer->Start(periodMs);
}

void GridWindow::StopStepTimer() {
    m_sequencer->Stop();
}

// Returns the chosen item's command, because of TPM_RETURNCMD, or 0 when the menu is dismissed; an
// item with command 0 would look like no choice.
int GridWindow::TrackPopupMenu(const std::vector<MenuItem>& items, Point screen,
                               MenuCorner corner) {
    HMENU menu = CreatePopupMenu();
    for (const MenuItem& item : items) {
        AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(item.command), Widen(item.text).c_str());
    }
    const UINT align = corner == MenuCorner::TopRight ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    int chosen = 0;
    {
        // The steps go on while the menu is open.
        const ViewLock::Yield yield(Lock());
        chosen = ::TrackPopupMenu(
            menu, align | TPM_TOPALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, screen.x,
            screen.y, 0, m_hwnd, nullptr);
    }
    DestroyMenu(menu);
    return chosen;
}

void GridWindow::RunRepeatDialog(CRepeatDlg& dialog) {
    // The dialog's own handlers take the lock again for what they hand to the view.
    const ViewLock::Yield yield(Lock());
    // The owner is the top-level window, so the whole main window waits, not just the grid.
    RunRepeatBox(GetAncestor(m_hwnd, GA_ROOT), dialog);
}

// Marks the raster as stale for the next OnPaint or PaintTo, whichever comes first. Before the
// window exists, the mark alone is enough.
void GridWindow::InvalidateView() {
    m_redrawPending = true;
    if (m_hwnd) {
        InvalidateRect(m_hwnd, nullptr, FALSE);
    }
}

void GridWindow::ShowPixels(const Rect& changed) {
    // Any thread may mark the window for repainting; the paint comes on the window's own.
    if (m_hwnd) {
        const RECT area{changed.left * m_scale, changed.top * m_scale, changed.right * m_scale,
                        changed.bottom * m_scale};
        // Leaves m_redrawPending alone, so the paint copies the raster as it stands, without a
        // full OnDraw.
        InvalidateRect(m_hwnd, &area, FALSE);
    }
}

Point GridWindow::ClientToScreen(Point client) {
    POINT point{client.x * m_scale, client.y * m_scale};
    ::ClientToScreen(m_hwnd, &point);
    return {point.x, point.y};
}

Point GridWindow::ScreenToClient(Point screen) {
    POINT point{screen.x, screen.y};
    ::ScreenToClient(m_hwnd, &point);
    // Division drops the part of a raster pixel: at scale 2, client pixels 20 and 21 both give 10.
    return {point.x / m_scale, point.y / m_scale};
}

void GridWindow::ShowMessage(const std::string& text, const std::string& caption) {
    // Over the repeat dialog when it is open, else over the main window.
    HWND owner = GetActiveWindow();
    // While the constructor runs there may be neither an active window nor m_hwnd, and the box
    // then has no owner.
    if (!owner && m_hwnd) {
        owner = GetAncestor(m_hwnd, GA_ROOT);
    }
    const ViewLock::Yield yield(Lock());
    MessageBoxW(owner, Widen(text).c_str(), Widen(caption).c_str(), MB_OK);
}

void GridWindow::SetBeatsPerBarText(const std::string& text) {
    if (m_onBeats) {
        m_onBeats(text);
    }
}

}  // namespace brevanta::win32
