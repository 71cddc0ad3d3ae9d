/*
 * Parses arbitrary text into one document, checks the ranges the parser must leave, then
 * serializes it and parses the result into a second document to compare the two. Checks run in
 * order and the first to fail ends the run, its reason passed out through Fail.
 */
#include "PatternRoundTrip.h"

#include <cmath>

#include "BrevantaDoc.h"
#include "PatternFile.h"

namespace brevanta {

namespace {

bool Fail(std::string* why, const char* what) {
    if (why) {
        *why = what;
    }
    return false;
}

}  // namespace

bool CheckPatternRoundTrip(std::string_view input, std::string* why) {
    CBrevantaDoc first;
    PatternFile::Parse(input, first);
    if (first.m_beatsPerBar < 3 || first.m_beatsPerBar > 10 || first.m_unwantedColumns < 0 ||
        first.UsedColumns() < first.m_beatsPerBar) {
        return Fail(why, "bar layout out of range after reading");
    }
    // This has to come first: the volume comparison at the end skips a NaN or an infinity, whose
    // fabs is not below 2e9.
    for (double volume : first.m_volumes) {
        if (!std::isfinite(volume)) {
            return Fail(why, "volume not finite after reading");
        }
    }
    const std::string saved = PatternFile::Serialize(first);
    if (saved.size() > kMaxPatternFileSize) {
        return Fail(why, "the saved file is too large to open again");
    }
    CBrevantaDoc second;
    PatternFile::Parse(saved, second);
    if (PatternFile::Serialize(second) != saved) {
        return Fail(why, "saving the re-opened file gives other text");
    }
    if (first.m_instruments != second.m_instruments || first.m_tempo != second.m_tempo ||
        first.m_boxes != second.m_boxes || first.m_beatsPerBar != second.m_beatsPerBar ||
        first.m_unwantedColumns != second.m_unwantedColumns ||
        first.m_endPointSet != second.m_endPointSet ||
        first.m_repeatPointSet != second.m_repeatPointSet ||
        first.m_stopPointRow != second.m_stopPointRow ||
        first.m_stopPointColumn != second.m_stopPointColumn ||
        first.m_highlighted != second.m_highlighted || first.m_repeats != second.m_repeats) {
        return Fail(why, "re-opened document differs");
    }
    for (int k = 0; k < kSlots; ++k) {
        // Volumes are stored as whole numbers.
        double whole = std::trunc(first.m_volumes[k]);
        // A volume of 99.7 must come back as 99 and -0.5 as zero, since trunc drops the fraction
        // towards zero; magnitudes from 2e9 up are not compared.
        if (std::fabs(whole) < 2e9 && second.m_volumes[k] != whole) {
            return Fail(why, "volume differs after re-opening");
        }
    }
    return true;
}

}  // namespace brevanta
