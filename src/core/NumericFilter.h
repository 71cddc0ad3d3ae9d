#pragma once

#include <string>
#include <string_view>

namespace brevanta {

// The leading digits of text, cut back from the end until their value is at most maximum.
std::string FilterNumericText(std::string_view text, int maximum);

// An edit box as the filter sees it.
class NumericEditBox {
  public:
    virtual ~NumericEditBox() = default;
    virtual std::string Text() const = 0;
    // Replaces the text and puts the caret at its end, scrolled into view.
    virtual void SetTextCaretAtEnd(const std::string& text) = 0;
};

// Keeps an edit box to nothing or a whole number from 0 to maximum; touches the box
// only when its text changes.
void FilterNumericEdit(NumericEditBox& box, int maximum);

}  // namespace brevanta
