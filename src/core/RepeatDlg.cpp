/*
 * Runs a dialog that asks for a repeat count: text is filtered while it is edited and parsed on
 * OK, which adds a repeat between the view's two pending lines. Cancelling adds none and instead
 * toggles those lines' highlights and resets their marks.
 */
#include "RepeatDlg.h"

#include <charconv>

#include "BrevantaView.h"
#include "NumericFilter.h"

namespace brevanta {

bool ParseInteger(const std::string& text, int& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes a minus sign but not a plus sign.
    if (first != last && *first == '+') {
        ++first;
        // Once the plus is skipped, from_chars would read "+-5" as -5.
        if (first != last && *first == '-') {
            return false;
        }
    }
    int parsed = 0;
    auto [end, error] = std::from_chars(first, last, parsed);
    // Empty or out-of-range text sets error, and "12a" stops before last; value is left untouched
    // in these cases.
    if (error != std::errc() || end != last) {
        return false;
    }
    value = parsed;
    return true;
}

std::string CRepeatDlg::OnInitDialog() {
    return std::to_string(m_count);
}

void CRepeatDlg::OnEditChange(NumericEditBox& box) {
    FilterNumericEdit(box, kMaxCount);
}

bool CRepeatDlg::OnOK(const std::string& text) {
    int count = 0;
    if (!ParseInteger(text, count)) {
        if (m_view) {
            m_view->GetHost().ShowMessage("Enter an integer.", "Brevanta");
        }
        // The dialog stays open and m_count keeps its old value.
        return false;
    }
    m_count = count;
    if (m_view) {
        m_view->GetDocument().AddRepeat(m_view->m_newRepeatFirst, m_view->m_newRepeatSecond,
                                        m_count);
    }
    m_closed = true;
    return true;
}

void CRepeatDlg::OnCancel() {
    if (m_view) {
        CBrevantaView& view = *m_view;
        view.ToggleHighlightLine(view.m_newRepeatFirst);
        view.ToggleHighlightLine(view.m_newRepeatSecond);
        view.SetMark(view.m_newRepeatFirst, -5);
        view.SetMark(view.m_newRepeatSecond, -5);
    }
    m_closed = true;
}

}  // namespace brevanta
