#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QImage>
#include <cstdlib>
#include <string>

#include "../core/TestUtil.h"

namespace brevanta {
namespace {

using test::TempDir;

struct Result {
    int exitCode = -1;
    std::string err;
};

Result RunCli(const TempDir& dir, const std::string& args) {
    const std::string errFile = dir.File("stderr.txt");
    const std::string command =
        std::string("'") + BREVANTA_CLI + "' " + args + " 2>'" + errFile + "'";
    const int status = std::system(command.c_str());
    Result result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = test::ReadFile(errFile);
    return result;
}

std::string Data(const std::string& name) {
    return std::string("'") + BREVANTA_TEST_DATA + "/" + name + "'";
}

QRgb Rgb(std::uint32_t colour) {
    return 0xFF000000u | colour;
}

TEST(DrawCommand, WritesTheGridAsTheWindowShowsItAfterOpening) {
    TempDir dir;
    const std::string out = dir.File("sample.png");
    Result run = RunCli(dir, "draw " + Data("grid-sample.beat") + " -o '" + out + "'");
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
    Result run = RunCli(dir, "draw '" + dir.File("three.beat") + "' --output '" + out + "'");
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
    Result missing =
        RunCli(dir, "draw '" + dir.File("none.beat") + "' -o '" + dir.File("x.png") + "'");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("none.beat"), std::string::npos) << missing.err;

    Result unwritable = RunCli(
        dir, "draw " + Data("new-pattern.beat") + " -o '" + dir.File("no/such/folder/x.png") + "'");
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_NE(unwritable.err.find("x.png"), std::string::npos) << unwritable.err;

    EXPECT_EQ(RunCli(dir, "draw " + Data("new-pattern.beat")).exitCode, 2);
}

}  // namespace
}  // namespace brevanta
