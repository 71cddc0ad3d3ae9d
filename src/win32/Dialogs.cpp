/*
 * Runs the repeat box and the about box as modal dialogs. RepeatProc turns window messages into
 * calls on the CRepeatDlg that RunRepeatBox passes in, holding the view's lock around each call
 * into its handlers, and closes the window according to the answer. Text passes between the
 * controls and the rest of the code as std::string, through ControlText and SetControlText.
 */
#include "Dialogs.h"

#include <memory>
#include <mutex>

#include "BrevantaView.h"
#include "NumericFilter.h"
#include "RepeatDlg.h"
#include "Text.h"
#include "resource.h"

namespace brevanta::win32 {

namespace {

// The lock of the dialog's view while a handler hands something to it: playback's thread
// steps through the repeats it changes.
std::unique_lock<ViewLock> HoldView(const CRepeatDlg& dialog) {
    // Without a view the lock returned is empty and owns nothing, so callers hold the result the
    // same way in both cases.
    CBrevantaView* view = dialog.View();
    return view ? std::unique_lock<ViewLock>(view->GetDocument().Lock())
                : std::unique_lock<ViewLock>();
}

// The count box as the numeric filter sees it.
class EditBoxText : public NumericEditBox {
  public:
    explicit EditBoxText(HWND box) : m_box(box) {}
    std::string Text() const override { return ControlText(m_box); }
    // Runs the box's change handling again, nested, before it returns.
    void SetTextCaretAtEnd(const std::string& text) override {
        // When this is called from OnEditChange, RepeatProc already holds the view's lock and the
        // nested EN_CHANGE takes it again, so ViewLock must let one thread lock it twice.
        SetControlText(m_box, text);
        const auto end = static_cast<WPARAM>(GetWindowTextLengthW(m_box));
        // Equal start and end select nothing and only place the caret; EM_SETSEL does not scroll
        // to it, hence the next message.
        SendMessageW(m_box, EM_SETSEL, end, static_cast<LPARAM>(end));
        SendMessageW(m_box, EM_SCROLLCARET, 0, 0);
    }

  private:
    HWND m_box;
};

INT_PTR CALLBACK RepeatProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null for messages that arrive before WM_INITDIALOG, such as WM_SETFONT.
    auto* dialog = reinterpret_cast<CRepeatDlg*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG: {
            dialog = reinterpret_cast<CRepeatDlg*>(lParam);
            // Stored before the box is filled, because filling it sends EN_CHANGE back here and
            // that handler needs the dialog.
            SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
            HWND box = GetDlgItem(hwnd, IDC_REPEAT_COUNT);
            std::string first;
            {
                const auto hold = HoldView(*dialog);
                first = dialog->OnInitDialog();
            }
            SetControlText(box, first);
            // Selects the whole text, so that typing replaces the count.
            SendMessageW(box, EM_SETSEL, 0, -1);
            SetFocus(box);
            return FALSE;  // the focus is set
        }
        case WM_COMMAND:
            if (!dialog) {
                break;
            }
            if (LOWORD(wParam) == IDC_REPEAT_COUNT && HIWORD(wParam) == EN_CHANGE) {
                EditBoxText text(reinterpret_cast<HWND>(lParam));
                const auto hold = HoldView(*dialog);
                dialog->OnEditChange(text);
                return TRUE;
            }
            if (LOWORD(wParam) == IDOK) {
                HWND box = GetDlgItem(hwnd, IDC_REPEAT_COUNT);
                // Carried out of the block so that the lock is released before the window is
                // closed or the focus moves. When OnOK refuses, the box stays open with its text
                // selected for another try.
                bool closed = false;
                {
                    const auto hold = HoldView(*dialog);
                    closed = dialog->OnOK(ControlText(box));
                }
                if (closed) {
                    EndDialog(hwnd, IDOK);
                } else {
                    SetFocus(box);
                    SendMessageW(box, EM_SETSEL, 0, -1);
                }
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                {
                    const auto hold = HoldView(*dialog);
                    // A dialog that is already closed must not be cancelled on top of that; the
                    // window ends either way.
                    if (!dialog->IsClosed()) {
                        dialog->OnCancel();
                    }
                }
                EndDialog(hwnd, IDCANCEL);
                return TRUE;
            }
            break;
        default:
            break;
    }
    return FALSE;
}

INT_PTR CALLBACK AboutProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        return TRUE;
    }
    // Esc and the title bar's close button also arrive as IDCANCEL.
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(hwnd, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

HINSTANCE Instance() {
    return GetModuleHandleW(nullptr);
}

}  // namespace

std::string ControlText(HWND control) {
    const int length = GetWindowTextLengthW(control);
    // One more character for the terminator GetWindowTextW writes: "12" needs 3, and the resize
    // cuts it back to 2.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(control, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    return Narrow(text);
}

void SetControlText(HWND control, const std::string& text) {
    SetWindowTextW(control, Widen(text).c_str());
}

// Returns only after EndDialog, so the reference stays valid throughout; the outcome is left in
// the dialog object.
void RunRepeatBox(HWND owner, CRepeatDlg& dialog) {
    DialogBoxParamW(Instance(), MAKEINTRESOURCEW(IDD_REPEAT), owner, RepeatProc,
                    reinterpret_cast<LPARAM>(&dialog));
}

void RunAboutBox(HWND owner) {
    DialogBoxParamW(Instance(), MAKEINTRESOURCEW(IDD_ABOUTBOX), owner, AboutProc, 0);
}

}  // namespace brevanta::win32
