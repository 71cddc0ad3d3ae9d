/*
 * Registers the two subcommands that turn a pattern into a file, one for audio and one for MIDI.
 * They share OutputOptions and the code that fills it. After parsing, each opens the pattern,
 * copies the options over, calls the sound code and lets Report turn the result into messages and
 * an exit status; a pattern that cannot be opened ends the command first. On Windows, render only
 * says that it is not available.
 */
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>

#include "Commands.h"
#include "OfflineRender.h"
#include "Panels.h"

namespace brevanta::cli {

namespace {

// Longest time limit the options take: a day.
constexpr double kMaxTimeLimitSeconds = 24 * 60 * 60;

// The command-line options are bound to these members by reference, so an instance must outlive
// parsing. The time limit is in seconds here and becomes milliseconds in TimeLimitMs.
struct OutputOptions {
    std::string input;
    std::string output;
    int loops = kDefaultLoops;
    double timeLimitSeconds = kDefaultTimeLimitMs / 1000.0;
};

// Opens the pattern as `steps` does: tempo and volumes as the panels leave them.
bool OpenForRendering(const std::string& path, CBrevantaDoc& doc) {
    if (!OpenPattern(path, doc)) {
        return false;
    }
    ApplyPanelsToDocument(doc);
    return true;
}

void AddOutputOptions(CLI::App* command, OutputOptions& options, const std::string& kind) {
    command->add_option("FILE", options.input, "Pattern file (.beat)")->required();
    command->add_option("-o,--output", options.output, kind + " file to write")->required();
    command->add_option("--loops", options.loops, "Passes through the pattern")
        ->check(WholeNumber(1))
        ->capture_default_str();
    command
        ->add_option("--time-limit", options.timeLimitSeconds,
                     "Seconds of playback at most, for a pattern whose passes do not end "
                     "(rounded to the millisecond)")
        ->check(SecondsNumber(0.001, kMaxTimeLimitSeconds))
        ->capture_default_str();
}

// Rounds to the nearest millisecond instead of cutting off, so 1.2346 seconds becomes 1235. The
// option's lower bound of 0.001 keeps the result at 1 or more.
long long TimeLimitMs(const OutputOptions& options) {
    return std::llround(options.timeLimitSeconds * 1000.0);
}

// Reports a result as the command's exit status; false when it did not succeed.
void Report(const sound::RenderResult& result, CommandContext& context) {
    // A warning is printed whatever the status and leaves the exit code alone; only Failed sets it
    // to 1.
    if (!result.warning.empty()) {
        std::cerr << "brevanta-cli: warning: " << result.warning << '\n';
    }
    if (result.status == sound::RenderStatus::Failed) {
        std::cerr << "brevanta-cli: " << result.error << '\n';
        context.exitCode = 1;
    }
}

void RunRender(const OutputOptions& output, sound::RenderOptions options, CommandContext& context) {
#ifdef _WIN32
    (void)output;
    (void)options;
    // The subcommand is registered in this build too, so its options are parsed as usual before
    // the run ends here, with the pattern unopened.
    std::cerr << "brevanta-cli: render is not in this build: it needs the built-in synth, which "
                 "the Windows build does not have (export writes a MIDI file)\n";
    context.exitCode = 1;
#else
    CBrevantaDoc doc;
    if (!OpenForRendering(output.input, doc)) {
        context.exitCode = 1;
        return;
    }
    options.loops = output.loops;
    options.timeLimitMs = TimeLimitMs(output);
    options.keep = output.input;
    // Progress rewrites one line with a carriage return, which only suits a terminal; redirected
    // stderr gets none.
    const bool showProgress = isatty(STDERR_FILENO) != 0;
    if (showProgress) {
        // Starting at -1 makes the first call print even at 0%. After that a line is written only
        // when the whole percentage changes: 0.504 and 0.509 both give 50, so the second prints
        // nothing.
        int shown = -1;
        options.progress = [shown](double done) mutable {
            const int percent = static_cast<int>(done * 100.0);
            if (percent != shown) {
                shown = percent;
                std::cerr << "\rrendering " << percent << "%  " << std::flush;
            }
            return true;
        };
    }
    sound::RenderResult result = sound::RenderWavFile(doc, options, output.output);
    // Ends the progress line so that a message from Report starts on its own line.
    if (showProgress) {
        std::cerr << '\n';
    }
    Report(result, context);
#endif
}

void RunExport(const OutputOptions& output, CommandContext& context) {
    CBrevantaDoc doc;
    if (!OpenForRendering(output.input, doc)) {
        context.exitCode = 1;
        return;
    }
    sound::ExportOptions options;
    options.loops = output.loops;
    options.timeLimitMs = TimeLimitMs(output);
    options.keep = output.input;
    Report(sound::ExportMidiFile(doc, options, output.output), context);
}

}  // namespace

void AddRenderCommands(CLI::App& app, CommandContext& context) {
    auto* render = app.add_subcommand(
        "render",
        "Play a pattern through the built-in synth into a WAV file, faster than real time");
    // Shared pointers, because parsing uses these objects after this function has returned; the
    // callback's copies keep them alive. The context is captured by reference and must itself
    // outlive parsing.
    auto renderOutput = std::make_shared<OutputOptions>();
    auto renderOptions = std::make_shared<sound::RenderOptions>();
    auto floatSamples = std::make_shared<bool>(false);
    AddOutputOptions(render, *renderOutput, "WAV");
    render
        ->add_option("--soundfont", renderOptions->soundfont,
                     "Soundfont for the built-in synth (default: BREVANTA_SOUNDFONT, else the "
                     "system's General MIDI soundfont)")
        ->check(CLI::ExistingFile);
    render->add_option("--sample-rate", renderOptions->sampleRate, "Samples per second")
        ->check(WholeNumber(sound::kMinRenderRate, sound::kMaxRenderRate))
        ->capture_default_str();
    render->add_flag("--float", *floatSamples, "32-bit float samples instead of 16-bit integers");
    render->footer(
        "Stereo. Every note starts on the sample of its step; the synth's tail follows the last "
        "pass until it is silent, for at most 3 s.");
    render->callback([&context, renderOutput, renderOptions, floatSamples] {
        // The flag's value is known only after parsing, so the sample format is chosen here.
        renderOptions->format =
            *floatSamples ? sound::SampleFormat::Float32 : sound::SampleFormat::Pcm16;
        RunRender(*renderOutput, *renderOptions, context);
    });

    auto* exportMidi =
        app.add_subcommand("export", "Write the notes a pattern plays into a Standard MIDI File");
    auto exportOutput = std::make_shared<OutputOptions>();
    AddOutputOptions(exportMidi, *exportOutput, "MIDI");
    exportMidi->footer(
        "Format 0, channel 10, one step per quarter note and one tick per millisecond; notes of "
        "velocity 0 are left out.");
    exportMidi->callback([&context, exportOutput] { RunExport(*exportOutput, context); });
}

}  // namespace brevanta::cli
