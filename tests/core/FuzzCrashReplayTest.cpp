#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "PatternRoundTrip.h"
#include "TestUtil.h"
#include "ViewSession.h"

namespace brevanta {
namespace {

void ForEachStoredInput(const char* folder,
                        const std::function<void(const std::string&, const std::string&)>& check) {
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename() != "README") {
            check(entry.path().filename().string(), test::ReadFile(entry.path()));
        }
    }
}

// Every input that ever made a fuzzer fail stays in the tree and runs here again; the
// sanitizer build catches what they once caught.
TEST(FuzzRegressions, EveryStoredInputRoundTrips) {
    ForEachStoredInput(BREVANTA_FUZZ_DIR "/crashes",
                       [](const std::string& name, const std::string& input) {
                           std::string why;
                           EXPECT_TRUE(CheckPatternRoundTrip(input, &why)) << name << ": " << why;
                       });
}

// The seeds run too: each is a whole session of clicks, menus and steps.
TEST(FuzzRegressions, EveryStoredViewSessionRuns) {
    for (const char* folder :
         {BREVANTA_FUZZ_DIR "/view-crashes", BREVANTA_FUZZ_DIR "/view-seeds"}) {
        ForEachStoredInput(folder, [](const std::string& name, const std::string& input) {
            const char* why = "";
            EXPECT_TRUE(RunViewSession(input, &why)) << name << ": " << why;
        });
    }
}

}  // namespace
}  // namespace brevanta
