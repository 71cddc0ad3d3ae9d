#ifdef _WIN32
#include "PngFile.h"
#else
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#endif
#include <memory>
#include <string_view>

#include "BrevantaView.h"
#include "Commands.h"
#include "FileIo.h"

namespace brevanta::cli {

namespace {

#ifdef _WIN32
// As below, without Qt.
std::string DrawPng(CBrevantaDoc& doc, CBrevantaView& view) {
    view.OnDraw();
    const Raster& raster = view.GetRaster();
    const int width = kCell * doc.UsedColumns() + 2;
    const int height = kGridRasterHeight;
    std::vector<std::uint32_t> pixels;
    pixels.reserve(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels.push_back(raster.Pixel(x, y));
        }
    }
    return EncodePng(width, height, pixels);
}
#else
// The grid as the window shows it right after opening: stopped, nothing hovered.
QImage DrawGrid(CBrevantaDoc& doc, CBrevantaView& view) {
    view.OnDraw();
    const Raster& raster = view.GetRaster();
    const int width = kCell * doc.UsedColumns() + 2;
    const int height = kGridRasterHeight;
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            line[x] = 0xFF000000u | raster.Pixel(x, y);
        }
    }
    return image;
}
#endif

}  // namespace

void AddDrawCommand(CLI::App& app, CommandContext& context) {
    auto* draw = app.add_subcommand("draw", "Draw a pattern's grid into a PNG picture");
    auto in = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    draw->add_option("FILE", *in, "Pattern file (.beat)")->required();
    draw->add_option("-o,--output", *out, "PNG file to write")->required();
    draw->callback([&context, in, out] {
        CBrevantaDoc doc;
        CliHost host;
        // The view resets a few document members when it is made, so it comes first,
        // as in the program, and the file is opened into the document afterwards.
        CBrevantaView view(doc, host, nullptr);
        if (!OpenPattern(*in, doc)) {
            context.exitCode = 1;
            return;
        }
        // Encoded in memory and saved as a pattern is, so that a failed write leaves the
        // old picture whole; the name goes to the system as the bytes it was given.
#ifdef _WIN32
        const std::string png = DrawPng(doc, view);
        FileResult saved = WriteFileAtomically(*out, png);
#else
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!DrawGrid(doc, view).save(&buffer, "PNG")) {
            std::cerr << "brevanta-cli: cannot encode the picture for " << *out << '\n';
            context.exitCode = 1;
            return;
        }
        FileResult saved = WriteFileAtomically(
            *out, std::string_view(png.constData(), static_cast<std::size_t>(png.size())));
#endif
        if (!saved.ok) {
            std::cerr << "brevanta-cli: " << saved.message << '\n';
            context.exitCode = 1;
        }
    });
}

}  // namespace brevanta::cli
