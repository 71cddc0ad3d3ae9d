/*
 * Answers accessibility calls for the grid window by turning flat child numbers into cells and
 * back. A client's number goes through Cell to a grid row and column, and the view supplies the
 * name, description or state under the document's lock; ChildId makes the number for focus and hit
 * tests. Several questions about the grid as a whole go to the standard object made in the
 * constructor. The window calls Detach when it is destroyed, and from then on the view is not
 * touched, even if clients still hold references.
 */
#include "GridAccessibleObject.h"

#include <algorithm>

#include "LateBound.h"
#include "Text.h"

namespace brevanta::win32 {

namespace {

// Grid row (1-8, 11-18) of a table row, and back (-1 for the gap band).
int GridRow(int tableRow) {
    return tableRow < kSlots ? kUpperStrip + tableRow : kLowerStrip + tableRow - kSlots;
}

// Also serves as the test for a strip row: grid row 11 gives 8, while the gap band's rows 9 and 10
// give -1, which ChildId turns into 0.
int TableRow(int gridRow) {
    if (gridRow >= kUpperStrip && gridRow < kUpperStrip + kSlots) {
        return gridRow - kUpperStrip;
    }
    if (gridRow >= kLowerStrip && gridRow < kLowerStrip + kSlots) {
        return kSlots + gridRow - kLowerStrip;
    }
    return -1;
}

// The caller receives a new BSTR and must free it with SysFreeString.
HRESULT Text(const std::string& text, BSTR* out) {
    *out = SysAllocString(Widen(text).c_str());
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// The object starts with one reference, which belongs to its creator. If the standard object
// cannot be made, m_standard stays null and the methods that rely on it return an error.
GridAccessibleObject::GridAccessibleObject(HWND hwnd, CBrevantaView& view)
    : m_hwnd(hwnd), m_view(&view) {
    void* standard = nullptr;
    if (SUCCEEDED(
            LateCreateStdAccessibleObject(hwnd, OBJID_CLIENT, __uuidof(IAccessible), &standard))) {
        m_standard = static_cast<IAccessible*>(standard);
    }
}

GridAccessibleObject::~GridAccessibleObject() {
    if (m_standard) {
        m_standard->Release();
    }
}

// With the view cleared, Cell and ChildId refuse every child, so a remaining reference cannot
// reach a view that is gone. The standard object's pointer is nulled because the destructor would
// otherwise release it again.
void GridAccessibleObject::Detach() {
    m_view = nullptr;
    if (m_standard) {
        m_standard->Release();
        m_standard = nullptr;
    }
}

// Children are numbered row by row from 1. With 16 used columns, grid row 11, column 3 is table
// row 8, so its number is 8 * 16 + 3 = 131. The numbers shift when the count of used columns
// changes.
LONG GridAccessibleObject::ChildId(int row, int column) const {
    const int tableRow = TableRow(row);
    if (!m_view || tableRow < 0) {
        return 0;
    }
    const int used = m_view->GetDocument().UsedColumns();
    return column >= 1 && column <= used ? tableRow * used + column : 0;
}

bool GridAccessibleObject::IsSelf(const VARIANT& child) const {
    return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
}

// Undoes ChildId: with 16 used columns, child 131 gives index 130, table row 130 / 16 = 8, grid
// row 11, and column 130 % 16 + 1 = 3. On false, row and column keep their values.
bool GridAccessibleObject::Cell(const VARIANT& child, int& row, int& column) const {
    if (!m_view || child.vt != VT_I4 || child.lVal <= 0) {
        return false;
    }
    const int used = m_view->GetDocument().UsedColumns();
    const int index = child.lVal - 1;
    // Testing the column count first keeps the divisions below from dividing by zero.
    if (used <= 0 || index >= kRows * used) {
        return false;
    }
    row = GridRow(index / used);
    column = index % used + 1;
    return true;
}

// Recovers the whole-number scale from the client width. The lower limit of 1 lets accHitTest
// divide by it even when the window is narrower than the raster.
int GridAccessibleObject::Scale() const {
    RECT client;
    GetClientRect(m_hwnd, &client);
    return std::max(1, static_cast<int>(client.right / kGridRasterWidth));
}

HRESULT GridAccessibleObject::QueryInterface(REFIID riid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IDispatch) ||
        riid == __uuidof(IAccessible)) {
        *object = static_cast<IAccessible*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG GridAccessibleObject::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_refs));
}

ULONG GridAccessibleObject::Release() {
    // The count is kept in a local because m_refs is gone once the object has deleted itself.
    const LONG refs = InterlockedDecrement(&m_refs);
    if (refs == 0) {
        delete this;
    }
    return static_cast<ULONG>(refs);
}

HRESULT GridAccessibleObject::GetTypeInfoCount(UINT* count) {
    *count = 0;
    return S_OK;
}

HRESULT GridAccessibleObject::GetTypeInfo(UINT, LCID, ITypeInfo**) {
    return E_NOTIMPL;
}

HRESULT GridAccessibleObject::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}

HRESULT GridAccessibleObject::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) {
    return E_NOTIMPL;
}

HRESULT GridAccessibleObject::get_accParent(IDispatch** parent) {
    if (!m_standard) {
        return E_FAIL;
    }
    return m_standard->get_accParent(parent);
}

HRESULT GridAccessibleObject::get_accChildCount(long* count) {
    if (!m_view) {
        return E_FAIL;
    }
    *count = kRows * m_view->GetDocument().UsedColumns();
    return S_OK;
}

HRESULT GridAccessibleObject::get_accChild(VARIANT child, IDispatch** object) {
    *object = nullptr;
    int row = 0;
    int column = 0;
    // The cells are simple elements, answered by this object with their numbers.
    return Cell(child, row, column) ? S_FALSE : E_INVALIDARG;
}

HRESULT GridAccessibleObject::get_accName(VARIANT child, BSTR* name) {
    *name = nullptr;
    int row = 0;
    int column = 0;
    if (Cell(child, row, column)) {
        const ViewLock::Hold hold(m_view->GetDocument().Lock());
        return Text(m_view->CellName(column, row), name);
    }
    if (IsSelf(child) && m_standard) {
        return m_standard->get_accName(child, name);
    }
    return E_INVALIDARG;
}

HRESULT GridAccessibleObject::get_accValue(VARIANT, BSTR* value) {
    *value = nullptr;
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT GridAccessibleObject::get_accDescription(VARIANT child, BSTR* description) {
    *description = nullptr;
    int row = 0;
    int column = 0;
    if (Cell(child, row, column)) {
        // Playback's thread writes the repeats' pass counters that a description names.
        const ViewLock::Hold hold(m_view->GetDocument().Lock());
        return Text(m_view->CellDescription(column, row), description);
    }
    if (IsSelf(child) && m_view) {
        // While the focus is in the gap band, the table's description names the position.
        const ViewLock::Hold hold(m_view->GetDocument().Lock());
        // A focused strip cell is reported as a child, so the table describes a position just when
        // the focus row has no table row; S_FALSE below means there is no description.
        if (GetFocus() == m_hwnd && TableRow(m_view->FocusRow()) < 0) {
            return Text(m_view->GapCellName(m_view->FocusColumn(), m_view->FocusRow()),
                        description);
        }
        return S_FALSE;
    }
    return E_INVALIDARG;
}

HRESULT GridAccessibleObject::get_accRole(VARIANT child, VARIANT* role) {
    VariantInit(role);
    int row = 0;
    int column = 0;
    if (!IsSelf(child) && !Cell(child, row, column)) {
        return E_INVALIDARG;
    }
    role->vt = VT_I4;
    role->lVal = IsSelf(child) ? ROLE_SYSTEM_TABLE : ROLE_SYSTEM_CELL;
    return S_OK;
}

HRESULT GridAccessibleObject::get_accState(VARIANT child, VARIANT* state) {
    VariantInit(state);
    int row = 0;
    int column = 0;
    if (Cell(child, row, column)) {
        const ViewLock::Hold hold(m_view->GetDocument().Lock());
        LONG flags = STATE_SYSTEM_FOCUSABLE;
        if (m_view->GetDocument().Box(row, column) == 1) {
            flags |= STATE_SYSTEM_CHECKED;
        }
        // The window must have the keyboard focus and the view's focus cell must be this one.
        // GetFocus answers for the calling thread, so the test depends on running on the window's
        // own.
        if (GetFocus() == m_hwnd && m_view->FocusRow() == row && m_view->FocusColumn() == column) {
            flags |= STATE_SYSTEM_FOCUSED;
        }
        state->vt = VT_I4;
        state->lVal = flags;
        return S_OK;
    }
    if (IsSelf(child) && m_standard) {
        return m_standard->get_accState(child, state);
    }
    return E_INVALIDARG;
}

HRESULT GridAccessibleObject::get_accHelp(VARIANT, BSTR* help) {
    *help = nullptr;
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT GridAccessibleObject::get_accHelpTopic(BSTR* file, VARIANT, long* topic) {
    *file = nullptr;
    *topic = 0;
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT GridAccessibleObject::get_accKeyboardShortcut(VARIANT, BSTR* shortcut) {
    *shortcut = nullptr;
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT GridAccessibleObject::get_accFocus(VARIANT* child) {
    VariantInit(child);
    if (!m_view) {
        return E_FAIL;
    }
    if (GetFocus() != m_hwnd) {
        return S_FALSE;
    }
    const ViewLock::Hold hold(m_view->GetDocument().Lock());
    const LONG id = ChildId(m_view->FocusRow(), m_view->FocusColumn());
    child->vt = VT_I4;
    // In the gap band the table itself is reported as focused, and get_accDescription then tells
    // the position.
    child->lVal = id > 0 ? id : CHILDID_SELF;
    return S_OK;
}

HRESULT GridAccessibleObject::get_accSelection(VARIANT* children) {
    VariantInit(children);
    return S_FALSE;
}

HRESULT GridAccessibleObject::get_accDefaultAction(VARIANT child, BSTR* action) {
    *action = nullptr;
    int row = 0;
    int column = 0;
    return Cell(child, row, column) ? Text("Toggle", action) : DISP_E_MEMBERNOTFOUND;
}

HRESULT GridAccessibleObject::accSelect(long, VARIANT) {
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT GridAccessibleObject::accLocation(long* left, long* top, long* width, long* height,
                                          VARIANT child) {
    int row = 0;
    int column = 0;
    if (Cell(child, row, column)) {
        const int scale = Scale();
        // Grid rows count the gap band, so row 11 starts ten cells down; at scale 2 that is 20 *
        // kCell screen pixels below the client area's top.
        POINT corner{kCell * (column - 1) * scale, kCell * (row - 1) * scale};
        ClientToScreen(m_hwnd, &corner);
        *left = corner.x;
        *top = corner.y;
        *width = kCell * scale;
        *height = kCell * scale;
        return S_OK;
    }
    if (IsSelf(child) && m_standard) {
        return m_standard->accLocation(left, top, width, height, child);
    }
    return E_INVALIDARG;
}

HRESULT GridAccessibleObject::accNavigate(long direction, VARIANT start, VARIANT* end) {
    VariantInit(end);
    if (IsSelf(start) && m_standard) {
        return m_standard->accNavigate(direction, start, end);
    }
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT GridAccessibleObject::accHitTest(long left, long top, VARIANT* child) {
    VariantInit(child);
    if (!m_view) {
        return E_FAIL;
    }
    POINT point{left, top};
    ScreenToClient(m_hwnd, &point);
    RECT client;
    GetClientRect(m_hwnd, &client);
    // Outside points go first, because a small negative coordinate would truncate to 0 in the
    // division and pass for the first row or column.
    if (!PtInRect(&client, point)) {
        return S_FALSE;
    }
    const int scale = Scale();
    const ViewLock::Hold hold(m_view->GetDocument().Lock());
    // Window pixels become raster pixels, then cells counted from 1: at scale 2, y = 20 * kCell
    // gives 10 * kCell, then 10, then row 11. The gap band and unused columns give 0, reported as
    // the table itself.
    const LONG id = ChildId(point.y / scale / kCell + 1, point.x / scale / kCell + 1);
    child->vt = VT_I4;
    child->lVal = id > 0 ? id : CHILDID_SELF;
    return S_OK;
}

HRESULT GridAccessibleObject::accDoDefaultAction(VARIANT child) {
    int row = 0;
    int column = 0;
    if (!Cell(child, row, column)) {
        return DISP_E_MEMBERNOTFOUND;
    }
    // S_OK tells that the message is queued, not that the box has changed yet.
    return PostMessageW(m_hwnd, kToggleMessage, static_cast<WPARAM>(column), row) ? S_OK : E_FAIL;
}

HRESULT GridAccessibleObject::put_accName(VARIANT, BSTR) {
    return E_NOTIMPL;
}

HRESULT GridAccessibleObject::put_accValue(VARIANT, BSTR) {
    return E_NOTIMPL;
}

}  // namespace brevanta::win32
