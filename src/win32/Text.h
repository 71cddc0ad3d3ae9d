#pragma once

#include <string>

namespace brevanta::win32 {

// Windows speaks UTF-16; the core takes paths and texts as UTF-8.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);

}  // namespace brevanta::win32
