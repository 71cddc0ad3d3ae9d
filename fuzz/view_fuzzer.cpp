/*
 * Runs each libFuzzer input as a view session and aborts with the reason when a rule is broken,
 * which libFuzzer reports as a crash.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ViewSession.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* why = nullptr;
    if (!brevanta::RunViewSession(std::string_view(reinterpret_cast<const char*>(data), size),
                                  &why)) {
        std::fprintf(stderr, "view session failed: %s\n", why);
        std::abort();
    }
    return 0;
}
