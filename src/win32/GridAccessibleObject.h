#pragma once

#include "WinApi.h"

#include <oleacc.h>

#include "BrevantaView.h"

namespace brevanta::win32 {

// The grid as a screen reader finds it through MSAA: a table whose children are the boxes
// of both strips (16 lanes) in the used columns, each named and described as on Linux
// ("Upper strip, Bass Drum1, beat 5"), checked when its box is selected and focused when it is
// the focus cell; its default action, Toggle, selects or clears the box. The gap band between the
// strips is no row of it. What it does not answer itself, the window's standard object does.
class GridAccessibleObject final : public IAccessible {
  public:
    static constexpr int kRows = 16;
    // Posted to the grid window by a cell's default action, Toggle: the grid row in lParam,
    // the column in wParam. The edit runs in the grid's own turn, never inside the tool's call.
    static constexpr UINT kToggleMessage = WM_APP + 1;

    GridAccessibleObject(HWND hwnd, CBrevantaView& view);
    GridAccessibleObject(const GridAccessibleObject&) = delete;
    GridAccessibleObject& operator=(const GridAccessibleObject&) = delete;

    // The window goes: every later call fails, whoever still holds the object.
    void Detach();
    // The child of a cell in a grid row (1-8, 11-18) and column from 1; 0 for the gap band.
    LONG ChildId(int row, int column) const;

    // IUnknown.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // IDispatch: no type information; MSAA clients call IAccessible directly.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override;
    // IAccessible.
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override;
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override;
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override;
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override;
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override;
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override;
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override;
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override;
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override;
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override;
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override;
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override;
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override;
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override;
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override;
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                          VARIANT child) override;
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override;
    HRESULT STDMETHODCALLTYPE accHitTest(long left, long top, VARIANT* child) override;
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override;
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override;
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override;

  private:
    // Released, never deleted: other processes may hold it.
    virtual ~GridAccessibleObject();
    // The grid row and column of a child; false for the object itself or no cell.
    bool Cell(const VARIANT& child, int& row, int& column) const;
    bool IsSelf(const VARIANT& child) const;
    int Scale() const;

    LONG m_refs = 1;
    HWND m_hwnd;
    CBrevantaView* m_view;
    IAccessible* m_standard = nullptr;
};

}  // namespace brevanta::win32
