#include <gtest/gtest.h>

#include <filesystem>

#include "PatternRoundTrip.h"
#include "TestUtil.h"

namespace brevanta {
namespace {

// Every input that ever made the pattern fuzzer fail stays in fuzz/crashes.
TEST(FuzzRegressions, EveryStoredInputRoundTrips) {
    const std::filesystem::path folder = BREVANTA_FUZZ_CRASHES;
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename() == "README") {
            continue;
        }
        const std::string input = test::ReadFile(entry.path());
        std::string why;
        EXPECT_TRUE(CheckPatternRoundTrip(input, &why)) << entry.path() << ": " << why;
    }
}

}  // namespace
}  // namespace brevanta
