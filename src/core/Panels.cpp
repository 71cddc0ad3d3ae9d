#include "Panels.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "BrevantaDoc.h"
#include "NumericFilter.h"

namespace brevanta {

int TempoAfterPanel(int tempo) {
    // The box's text is filtered before the slider reads it; an empty text reads as 0.
    std::string text = FilterNumericText(std::to_string(tempo), kTempoMax);
    int value = 0;  // what an empty text reads as
    std::from_chars(text.data(), text.data() + text.size(), value);
    return std::clamp(value, kTempoMin, kTempoMax);
}

double VolumeOfPosition(int position) {
    return position / 100.0 * 126;
}

int VolumeSliderPosition(double volume) {
    // A file can bring "nan"; it sounds as velocity 0, so show it as silence.
    if (std::isnan(volume)) {
        return 0;
    }
    for (int position = 0; position < kVolumePositions; ++position) {
        if (VolumeOfPosition(position) >= volume) {
            return position;
        }
    }
    return kVolumePositions;
}

void ApplyPanelsToDocument(CBrevantaDoc& doc) {
    doc.m_tempo = TempoAfterPanel(doc.m_tempo);
    for (double& volume : doc.m_volumes) {
        volume = VolumeOfPosition(VolumeSliderPosition(volume));
    }
}

}  // namespace brevanta
