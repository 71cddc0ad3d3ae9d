#pragma once

#include "WinApi.h"

#include <string>

namespace brevanta {
class CRepeatDlg;
}

namespace brevanta::win32 {

// The repeat-count dialog (template 137), modal over owner; the dialog's handlers do the work.
void RunRepeatBox(HWND owner, CRepeatDlg& dialog);
// The About box (template 100), modal over owner.
void RunAboutBox(HWND owner);

// An edit control's text, and setting it (which runs its change handling at once).
std::string ControlText(HWND control);
void SetControlText(HWND control, const std::string& text);

}  // namespace brevanta::win32
