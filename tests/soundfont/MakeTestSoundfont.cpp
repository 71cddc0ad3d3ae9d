// Writes a small General MIDI soundfont for the tests, so that no sound test depends on one
// being installed: a drum kit (bank 128, preset 0) with a short synthetic sound of its own on
// each percussion key, and a melodic preset 0 (a looped sine).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

#include "MidiOutput.h"

namespace {

// The General MIDI percussion keys, the program's sixteen among them.
constexpr int kFirstDrum = 35;
constexpr int kLastDrum = 81;
static_assert(*std::min_element(brevanta::kPercussionNotes.begin(),
                                brevanta::kPercussionNotes.end()) >= kFirstDrum);
static_assert(*std::max_element(brevanta::kPercussionNotes.begin(),
                                brevanta::kPercussionNotes.end()) <= kLastDrum);
constexpr int kRate = 22050;
constexpr int kDrumFrames = kRate / 4;
constexpr int kToneHz = 441;  // a whole number of periods in a second at kRate
constexpr int kToneFrames = kRate / 10;
constexpr int kToneKey = 69;
// The SoundFont 2 generators used here.
constexpr std::uint16_t kGenInstrument = 41;
constexpr std::uint16_t kGenKeyRange = 43;
constexpr std::uint16_t kGenSampleId = 53;
constexpr std::uint16_t kGenSampleModes = 54;
constexpr std::uint16_t kGenRootKey = 58;

void Put16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void Put32(std::string& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// A fixed-length, zero-padded name, as every SoundFont record holds them.
void PutName(std::string& out, const std::string& name, std::size_t size = 20) {
    std::string field = name.substr(0, size - 1);
    field.resize(size, '\0');
    out += field;
}

std::string Chunk(const std::string& id, const std::string& body) {
    std::string out = id;
    Put32(out, static_cast<std::uint32_t>(body.size()));
    out += body;
    if (body.size() % 2) {
        out.push_back('\0');
    }
    return out;
}

std::string List(const std::string& type, const std::string& chunks) {
    return Chunk("LIST", type + chunks);
}

struct Sample {
    std::string name;
    std::vector<std::int16_t> frames;
    int rootKey;
    bool looped;
};

// A decaying tone with a noise burst after its first millisecond, a different pitch for each
// note. It begins after a few milliseconds of silence, once the synth's volume envelope has
// opened (whose steps come a block at a time, so at every synth rate a little differently), and
// rises within half a millisecond: where a note starts is the sample's own, the same at every
// rate. No two notes sound alike, and each has died away well within a tenth of a second, as a
// hi-hat does, so that notes a few steps apart are heard apart. Deterministic, so every run
// writes the same bytes.
Sample Drum(int index, int note) {
    constexpr double kLead = 0.002;
    constexpr double kRise = 0.0005;
    constexpr double kClean = 0.001;
    Sample sample{"Drum " + std::to_string(note), {}, note, false};
    std::uint32_t noise = 0x12345678u + static_cast<std::uint32_t>(index) * 7919u;
    const double hz = 110.0 * std::pow(2.0, index / 8.0);  // up to 6 kHz
    for (int i = 0; i < kDrumFrames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / kRate - kLead;
        const double white = static_cast<double>(noise >> 8) / double(1 << 23) - 1.0;
        const double rise = t < 0       ? 0.0
                            : t < kRise ? (1.0 - std::cos(std::numbers::pi * t / kRise)) / 2.0
                                        : 1.0;
        const double burst = t < kClean ? 0.0 : 0.3 * white * std::exp(-(t - kClean) / 0.008);
        const double tone =
            0.5 * rise * std::cos(2 * std::numbers::pi * hz * t) * std::exp(-t / 0.03);
        sample.frames.push_back(static_cast<std::int16_t>(std::lround((tone + burst) * 32767.0)));
    }
    return sample;
}

Sample Tone() {
    Sample sample{"Sine", {}, kToneKey, true};
    for (int i = 0; i < kToneFrames; ++i) {
        const double value = 0.5 * std::sin(2 * std::numbers::pi * kToneHz * i / kRate);
        sample.frames.push_back(static_cast<std::int16_t>(std::lround(value * 32767.0)));
    }
    return sample;
}

struct Zone {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> generators;
};

std::string Soundfont() {
    std::vector<Sample> samples;
    for (int note = kFirstDrum; note <= kLastDrum; ++note) {
        samples.push_back(Drum(note - kFirstDrum, note));
    }
    samples.push_back(Tone());

    std::string smpl;
    std::string shdr;
    std::uint32_t at = 0;
    for (const Sample& sample : samples) {
        for (std::int16_t frame : sample.frames) {
            Put16(smpl, static_cast<std::uint16_t>(frame));
        }
        // Every sample is followed by at least 46 zero frames.
        smpl.append(2 * 46, '\0');
        const auto end = at + static_cast<std::uint32_t>(sample.frames.size());
        PutName(shdr, sample.name);
        Put32(shdr, at);
        Put32(shdr, end);
        Put32(shdr, sample.looped ? at : at + 8);
        Put32(shdr, sample.looped ? end : end - 8);
        Put32(shdr, kRate);
        shdr.push_back(static_cast<char>(sample.rootKey));
        shdr.push_back('\0');
        Put16(shdr, 0);
        Put16(shdr, 1);  // mono
        at = end + 46;
    }
    PutName(shdr, "EOS");
    shdr.append(46 - 20, '\0');

    // One instrument zone a drum key, at its sample's own pitch; the tone's zone spans the
    // keyboard and loops.
    std::vector<Zone> drums;
    for (int key = kFirstDrum; key <= kLastDrum; ++key) {
        const auto note = static_cast<std::uint16_t>(key);
        const auto i = static_cast<std::uint16_t>(key - kFirstDrum);
        drums.push_back({{{kGenKeyRange, static_cast<std::uint16_t>(note | note << 8)},
                          {kGenRootKey, note},
                          {kGenSampleId, static_cast<std::uint16_t>(i)}}});
    }
    std::vector<Zone> tone = {{{{kGenKeyRange, 127 << 8},
                                {kGenSampleModes, 1},
                                {kGenSampleId, static_cast<std::uint16_t>(samples.size() - 1)}}}};

    std::string inst;
    std::string ibag;
    std::string igen;
    std::uint16_t bags = 0;
    std::uint16_t gens = 0;
    for (const auto& [name, zones] : {std::pair{"Drums", &drums}, std::pair{"Tone", &tone}}) {
        PutName(inst, name);
        Put16(inst, bags);
        for (const Zone& zone : *zones) {
            Put16(ibag, gens);
            Put16(ibag, 0);
            for (const auto& [op, amount] : zone.generators) {
                Put16(igen, op);
                Put16(igen, amount);
                ++gens;
            }
            ++bags;
        }
    }
    PutName(inst, "EOI");
    Put16(inst, bags);
    Put16(ibag, gens);
    Put16(ibag, 0);
    Put32(igen, 0);

    // Preset 0 of bank 0 plays the tone, preset 0 of bank 128 the drum kit: one zone each.
    struct Preset {
        const char* name;
        std::uint16_t bank;
        std::uint16_t instrument;
    };
    const Preset presets[] = {{"Tone", 0, 1}, {"Standard", 128, 0}};
    std::string phdr;
    std::string pbag;
    std::string pgen;
    std::uint16_t index = 0;
    for (const Preset& preset : presets) {
        PutName(phdr, preset.name);
        Put16(phdr, 0);
        Put16(phdr, preset.bank);
        Put16(phdr, index);
        Put32(phdr, 0);
        Put32(phdr, 0);
        Put32(phdr, 0);
        Put16(pbag, index);
        Put16(pbag, 0);
        Put16(pgen, kGenInstrument);
        Put16(pgen, preset.instrument);
        ++index;
    }
    PutName(phdr, "EOP");
    Put16(phdr, 0);
    Put16(phdr, 0);
    Put16(phdr, index);
    phdr.append(12, '\0');
    Put16(pbag, index);
    Put16(pbag, 0);
    Put32(pgen, 0);
    const std::string noModulators(10, '\0');

    std::string version;
    Put16(version, 2);
    Put16(version, 1);
    const std::string info = Chunk("ifil", version) + Chunk("isng", std::string("EMU8000\0", 8)) +
                             Chunk("INAM", std::string("Brevanta test kit\0", 18));
    const std::string pdta =
        Chunk("phdr", phdr) + Chunk("pbag", pbag) + Chunk("pmod", noModulators) +
        Chunk("pgen", pgen) + Chunk("inst", inst) + Chunk("ibag", ibag) +
        Chunk("imod", noModulators) + Chunk("igen", igen) + Chunk("shdr", shdr);
    return Chunk("RIFF", "sfbk" + List("INFO", info) + List("sdta", Chunk("smpl", smpl)) +
                             List("pdta", pdta));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_test_soundfont FILE.sf2\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << Soundfont();
    out.close();
    if (!out) {
        std::cerr << "make_test_soundfont: cannot write " << argv[1] << '\n';
        return 1;
    }
    return 0;
}
