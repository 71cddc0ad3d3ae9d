#pragma once

#include <string>

namespace brevanta {

class CBrevantaView;
class NumericEditBox;

// The repeat-count dialog's behaviour; the host shows it and forwards its events.
// A host runs it modally: OnInitDialog when it opens, OnEditChange on every text change
// of the count box, then OnOK until it returns true, or OnCancel.
class CRepeatDlg {
  public:
    static constexpr int kMaxCount = 25;

    explicit CRepeatDlg(CBrevantaView* view = nullptr) : m_view(view) {}
    CBrevantaView* View() const { return m_view; }

    // The count box's first text: the last confirmed count. The host selects all of it
    // and gives the box the focus.
    std::string OnInitDialog();
    // Keeps the count box to a whole number from 0 to 25.
    void OnEditChange(NumericEditBox& box);
    // Stores the repeat and returns true; for a text that is no integer it says so and
    // returns false: the dialog stays open and the host puts the focus back on the box.
    bool OnOK(const std::string& text);
    // Takes the highlight of both lines back.
    void OnCancel();

    // The view calls this before the host shows the dialog; afterwards IsClosed tells
    // whether OnOK succeeded or OnCancel ran.
    void PrepareToShow() { m_closed = false; }
    bool IsClosed() const { return m_closed; }

    CBrevantaView* m_view;
    int m_count = 0;

  private:
    bool m_closed = false;
};

// The value of a signed decimal integer that fills the whole text; false for anything
// else, an empty text among them, or a value outside int.
bool ParseInteger(const std::string& text, int& value);

}  // namespace brevanta
