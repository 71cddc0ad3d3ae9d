#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <string>

#include "CliRunner.h"

namespace brevanta {
namespace {

using test::TempDir;

std::string Data(const std::string& name) {
    return std::string("'") + BREVANTA_TEST_DATA + "/" + name + "'";
}

QRgb Rgb(std::uint32_t colour) {
    return 0xFF000000u | colour;
}

TEST(DrawCommand, WritesTheGridAsTheWindowShowsItAfterOpening) {
    TempDir dir;
    const std::string out = dir.File("sample.png");
    auto run = test::RunCli("draw " + Data("grid-sample.beat") + " -o '" + out + "'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    QImage image(QString::fromStdString(out), "PNG");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 28 * 28 + 2);
    EXPECT_EQ(image.height(), 505);
    EXPECT_EQ(image.pixel(14, 16), Rgb(0xFFA500));    // box of column 1, row 1
    EXPECT_EQ(image.pixel(42, 16), Rgb(0xFFFFFF));    // column 2, row 1 is clear
    EXPECT_EQ(image.pixel(658, 268), Rgb(0x388E8E));  // end point, column 24, row 10
    EXPECT_EQ(image.pixel(112, 100), Rgb(0xFFB137));  // bar line 1 highlighted
    EXPECT_EQ(image.pixel(224, 100), Rgb(0x000000));  // bar line 2 is not
    EXPECT_EQ(image.pixel(50, 0), Rgb(0xFFFFFF));
    EXPECT_EQ(image.pixel(785, 504), Rgb(0x000000));
}

TEST(DrawCommand, CropsToTheUsedColumns) {
    TempDir dir;
    std::string text = test::DataFile("new-pattern.beat");
    const std::string beats = "<Number Of Beats per Bar>\n     4";
    const std::string unwanted = "<Unwanted Columns>\n     0";
    text.replace(text.find(beats), beats.size(), "<Number Of Beats per Bar>\n     3");
    text.replace(text.find(unwanted), unwanted.size(), "<Unwanted Columns>\n     1");
    test::WriteFile(dir.File("three.beat"), text);
    const std::string out = dir.File("three.png");
    auto run = test::RunCli("draw '" + dir.File("three.beat") + "' --output '" + out + "'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    QImage image(QString::fromStdString(out), "PNG");
    EXPECT_EQ(image.width(), 28 * 27 + 2);
    EXPECT_EQ(image.height(), 505);
    EXPECT_EQ(image.pixel(757, 10), Rgb(0x000000));  // the closing line at x = 756
    EXPECT_EQ(image.pixel(728, 10), Rgb(0x000000));  // a thin line
    EXPECT_EQ(image.pixel(729, 10), Rgb(0xFFFFFF));
}

TEST(DrawCommand, Failures) {
    TempDir dir;
    auto missing =
        test::RunCli("draw '" + dir.File("none.beat") + "' -o '" + dir.File("x.png") + "'");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("none.beat"), std::string::npos) << missing.err;

    auto unwritable = test::RunCli("draw " + Data("new-pattern.beat") + " -o '" +
                                   dir.File("no/such/folder/x.png") + "'");
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_NE(unwritable.err.find("x.png"), std::string::npos) << unwritable.err;

    EXPECT_EQ(test::RunCli("draw " + Data("new-pattern.beat")).exitCode, 2);
}

}  // namespace
}  // namespace brevanta
