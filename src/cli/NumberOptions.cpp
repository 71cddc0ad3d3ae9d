/*
 * Builds the range checks that number options attach to themselves. Each validator parses the
 * whole text with from_chars, which ignores the locale, and returns an empty string to accept it
 * or a sentence with the range to refuse it; the text itself is left unchanged.
 */
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>

#include "Commands.h"

namespace brevanta::cli {

namespace {

// The shortest text that reads back as the value: 0.001, 86400.
std::string Shortest(double value) {
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::to_string(value);
}

// A leading '+' is taken, as people write it; from_chars does not.
const char* SkipPlus(const std::string& text) {
    const char* first = text.data();
    return !text.empty() && *first == '+' ? first + 1 : first;
}

}  // namespace

CLI::Validator WholeNumber(int low, int high) {
    const std::string message =
        "takes a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    return CLI::Validator(
        [message, low, high](std::string& text) -> std::string {
            const char* last = text.data() + text.size();
            int value = 0;
            auto [end, error] = std::from_chars(SkipPlus(text), last, value);
            // Testing the end refuses trailing characters such as 12x, and testing the error is
            // needed because an overflow leaves value at 0, which may lie in the range.
            if (error != std::errc() || end != last || value < low || value > high) {
                return message;
            }
            return {};
        },
        "NUMBER");
}

CLI::Validator SecondsNumber(double low, double high) {
    const std::string message =
        "takes a number of seconds from " + Shortest(low) + " to " + Shortest(high);
    return CLI::Validator(
        [message, low, high](std::string& text) -> std::string {
            const char* last = text.data() + text.size();
            double value = 0.0;
            auto [end, error] = std::from_chars(SkipPlus(text), last, value);
            // from_chars reads nan and inf as numbers, and a NaN compares false with both bounds,
            // so only isfinite stops it.
            if (error != std::errc() || end != last || !std::isfinite(value) || value < low ||
                value > high) {
                return message;
            }
            return {};
        },
        "SECONDS");
}

}  // namespace brevanta::cli
