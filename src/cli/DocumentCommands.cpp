/*
 * Registers the info and convert subcommands and holds the file opening that the other pattern
 * commands share. Each callback opens its file into a document of its own, then prints it as JSON
 * or saves it again; a failure puts 1 in the shared context, which must outlive the parse because
 * the callbacks hold it by reference.
 */
#include <nlohmann/json.hpp>

#include "Commands.h"

namespace brevanta::cli {

bool OpenPattern(const std::string& path, CBrevantaDoc& doc) {
    doc.OnNewDocument();
    FileResult result = doc.OnOpenDocument(path);
    if (!result.ok) {
        std::cerr << "brevanta-cli: " << result.message << '\n';
    }
    return result.ok;
}

namespace {

nlohmann::ordered_json DocumentJson(const CBrevantaDoc& doc) {
    // The ordered type keeps keys in the order they are added, so the order of these lines is the
    // order of the output.
    nlohmann::ordered_json out;
    out["instruments"] = doc.m_instruments;
    out["volumes"] = doc.m_volumes;
    out["tempo"] = doc.m_tempo;
    out["beatsPerBar"] = doc.m_beatsPerBar;
    out["unwantedColumns"] = doc.m_unwantedColumns;
    out["stopPointColumn"] = doc.m_stopPointColumn;
    out["stopPointRow"] = doc.m_stopPointRow;
    out["repeatPointSet"] = doc.m_repeatPointSet;
    out["endPointSet"] = doc.m_endPointSet;
    out["highlighted"] = doc.m_highlighted;
    auto repeats = nlohmann::ordered_json::array();
    for (const RepeatEntry& entry : doc.m_repeats) {
        // Each inner pair starts with a string, so the library builds an object here, not an array
        // of arrays.
        repeats.push_back(
            {{"fromLine", entry.fromLine}, {"toLine", entry.toLine}, {"count", entry.count}});
    }
    out["repeats"] = repeats;
    auto boxes = nlohmann::ordered_json::array();
    for (int row = 0; row < kStoredRows; ++row) {
        boxes.push_back(
            std::vector<int>(doc.m_boxes[row].begin(), doc.m_boxes[row].begin() + kColumns));
    }
    out["boxes"] = boxes;
    return out;
}

}  // namespace

void AddDocumentCommands(CLI::App& app, CommandContext& context) {
    auto* info = app.add_subcommand("info", "Print a pattern file's contents as JSON");
    // The option and the callback both use this string after the function has returned; the
    // callback's shared pointer keeps it alive until then.
    auto infoPath = std::make_shared<std::string>();
    info->add_option("FILE", *infoPath, "Pattern file (.beat)")->required();
    info->callback([&context, infoPath] {
        CBrevantaDoc doc;
        if (!OpenPattern(*infoPath, doc)) {
            context.exitCode = 1;
            return;
        }
        std::cout << DocumentJson(doc).dump() << '\n';
    });

    auto* convert =
        app.add_subcommand("convert", "Open a pattern file and save it in canonical form");
    auto in = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    convert->add_option("IN", *in, "Pattern file to read")->required();
    convert->add_option("OUT", *out, "Pattern file to write")->required();
    convert->callback([&context, in, out] {
        CBrevantaDoc doc;
        if (!OpenPattern(*in, doc)) {
            context.exitCode = 1;
            return;
        }
        FileResult saved = doc.OnSaveDocument(*out);
        if (!saved.ok) {
            std::cerr << "brevanta-cli: " << saved.message << '\n';
            context.exitCode = 1;
        }
    });
}

}  // namespace brevanta::cli
