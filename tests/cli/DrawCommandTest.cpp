#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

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

// A write that fails part-way (here past a file size limit, as on a full disk) leaves the
// old picture whole, names the file and the reason, and exits 1.
TEST(DrawCommand, AFailedWriteKeepsTheOldPicture) {
    TempDir dir;
    const std::string out = dir.File("grid.png");
    ASSERT_EQ(test::RunCli("draw " + Data("grid-sample.beat") + " -o '" + out + "'").exitCode, 0);
    const std::string before = test::ReadFile(out);
    ASSERT_GT(before.size(), 1024u);

    auto run =
        test::RunCli("draw " + Data("new-pattern.beat") + " -o '" + out + "'", "ulimit -f 1;");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "brevanta-cli: Cannot save \"" + out + "\": File too large.\n");
    EXPECT_EQ(test::ReadFile(out), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

// File names are bytes: one that is not UTF-8 names exactly that file, and no other.
TEST(DrawCommand, WritesToTheNameAsGiven) {
    TempDir dir;
    const std::string out = dir.File("x\xfe.png");
    const std::string other = dir.File("x\xef\xbf\xbd.png");  // the name read as UTF-8
    test::WriteFile(other, "unrelated");
    auto run = test::RunCli(std::vector<std::string>{
        "draw", std::string(BREVANTA_TEST_DATA) + "/grid-sample.beat", "-o", out});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(test::ReadFile(other), "unrelated");
    EXPECT_EQ(test::ReadFile(out).substr(1, 3), "PNG");
}

}  // namespace
}  // namespace brevanta
