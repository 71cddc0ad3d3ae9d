/*
 * Hands each libFuzzer input to the round-trip check and aborts when it fails, so that the fuzzer
 * keeps the input.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "PatternRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string why;
    if (!brevanta::CheckPatternRoundTrip(
            std::string_view(reinterpret_cast<const char*>(data), size), &why)) {
        std::fprintf(stderr, "round trip failed: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
