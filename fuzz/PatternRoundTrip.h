#pragma once

#include <string>
#include <string_view>

namespace brevanta {

// Opens the text as a pattern, saves it, opens the saved text again and checks that
// both documents agree and that saving again gives the same text.
bool CheckPatternRoundTrip(std::string_view input, std::string* why);

}  // namespace brevanta
