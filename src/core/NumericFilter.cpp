#include "NumericFilter.h"

namespace brevanta {

std::string FilterNumericText(std::string_view text, int maximum) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    // Walk the run once, keeping the longest prefix whose value stays within the maximum.
    // Leading zeros keep the value at 0, so they are always kept.
    long long value = 0;
    std::size_t kept = 0;
    for (; kept < digits; ++kept) {
        value = value * 10 + (text[kept] - '0');
        if (value > maximum) {
            break;
        }
    }
    return std::string(text.substr(0, kept));
}

void FilterNumericEdit(NumericEditBox& box, int maximum) {
    const std::string text = box.Text();
    std::string filtered = FilterNumericText(text, maximum);
    if (filtered != text) {
        box.SetTextCaretAtEnd(filtered);
    }
}

}  // namespace brevanta
