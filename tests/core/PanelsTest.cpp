#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "BrevantaDoc.h"
#include "Panels.h"

namespace brevanta {
namespace {

TEST(Panels, TempoGoesThroughTheBoxFilterAndTheSliderRange) {
    const std::vector<std::pair<int, int>> cases = {
        {70, 70},   {1, 1}, {100, 100}, {150, 15}, {101, 10},     {1000, 100},
        {5000, 50}, {0, 1}, {-5, 1},    {7, 7},    {INT_MAX, 21}, {INT_MIN, 1}};
    for (auto [stored, shown] : cases) {
        EXPECT_EQ(TempoAfterPanel(stored), shown) << "stored " << stored;
    }
}

TEST(Panels, VolumeShowsAtTheLowestPositionReachingIt) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, int>> cases = {
        {126, 100}, {63, 50}, {0, 0},     {1, 1},    {41, 33},         {125, 100},
        {200, 100}, {-3, 0},  {inf, 100}, {-inf, 0}, {std::nan(""), 0}};
    for (auto [volume, position] : cases) {
        EXPECT_EQ(VolumeSliderPosition(volume), position) << "volume " << volume;
    }
    EXPECT_EQ(VolumeOfPosition(50), 63.0);
    EXPECT_EQ(VolumeOfPosition(1), 1.26);
    EXPECT_EQ(VolumeOfPosition(100), 126.0);
}

TEST(Panels, ASavedPositionComesBackFromTheFilesWholeVolume) {
    for (int position = 0; position <= 100; ++position) {
        double volume = VolumeOfPosition(position);
        EXPECT_EQ(VolumeSliderPosition(volume), position);
        EXPECT_EQ(VolumeSliderPosition(std::trunc(volume)), position);
    }
}

TEST(Panels, ApplyLeavesTheDocumentAsTheControlsShowIt) {
    CBrevantaDoc doc;
    doc.m_tempo = 150;
    doc.m_volumes = {63, 126, 0, 41, 500, -1, 1, 100};
    doc.m_instruments[2] = 99;
    ApplyPanelsToDocument(doc);
    EXPECT_EQ(doc.m_tempo, 15);
    const std::array<double, kSlots> volumes = {63, 126, 0, 41.58, 126, 0, 1.26, 100.8};
    for (int k = 0; k < kSlots; ++k) {
        EXPECT_DOUBLE_EQ(doc.m_volumes[k], volumes[k]) << "slot " << k;
    }
    EXPECT_EQ(doc.m_instruments[2], 99);
}

}  // namespace
}  // namespace brevanta
