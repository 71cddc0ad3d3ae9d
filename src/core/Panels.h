#pragma once

#include <array>
#include <string>

#include "BrevantaDoc.h"

namespace brevanta {

constexpr int kTempoMin = 1;
constexpr int kTempoMax = 100;
constexpr int kVolumePositions = 100;
constexpr int kInstrumentCount = 16;
// What a selector shows for an instrument index outside the list: nothing.
constexpr int kNoSelection = -1;

// The tempo the transport panel settles on when the document's tempo is written into the
// tempo box: the box keeps its leading digits up to 100, and the slider holds 1 to 100.
int TempoAfterPanel(int tempo);

// Volume slider position 0-100 shown for a slot's volume: the lowest position whose
// volume is at least the stored one, so a saved position comes back; above 126 it is 100.
int VolumeSliderPosition(double volume);

// The volume a slider position writes into the document.
double VolumeOfPosition(int position);

// The selector entry shown for an instrument index, kNoSelection outside 0-15.
int InstrumentSelection(int instrument);

// What the panels' refresh after opening a file, and the sliders' redraw that follows,
// leave in the document: the tempo and every volume as the controls can show them.
void ApplyPanelsToDocument(CBrevantaDoc& doc);

// Each slot has one selector and one slider beside each strip; the two of a kind are partners.
enum class Side { Upper, Lower };

// What the instrument panel's controls show.
struct InstrumentPanelState {
    std::array<int, kSlots> upperInstrument{};  // selector entries, or kNoSelection
    std::array<int, kSlots> lowerInstrument{};
    std::array<int, kSlots> upperVolume{};  // slider positions 0-100
    std::array<int, kSlots> lowerVolume{};

    int& Instrument(int slot, Side side) {
        return side == Side::Upper ? upperInstrument[slot] : lowerInstrument[slot];
    }
    int& Volume(int slot, Side side) {
        return side == Side::Upper ? upperVolume[slot] : lowerVolume[slot];
    }
};

// What the transport panel's tempo and bar-length controls show.
struct TransportPanelState {
    int tempoPosition = kTempoMin;  // the tempo slider, 1-100
    std::string tempoText;          // the tempo box
    std::size_t tempoCaret = 0;     // caret position in the tempo box
    std::string periodText;         // the time-per-beat box
    std::string beatsPerBarText;    // the beats-per-bar box
};

struct PanelState {
    InstrumentPanelState instruments;
    TransportPanelState transport;
};

// The handlers of both panels. Each takes the control's new value, runs the panel's steps
// in order (partners, nested handlers, the redraws that follow) and leaves in the state what
// every control then shows. None of them marks the document modified.

// The frame's creation: every control set from the document, then the sliders' first draw.
PanelState CreatePanels(CBrevantaDoc& doc);

// The refresh after a file has been opened, then the sliders' redraw.
void UpdateBarsFromDocument(PanelState& panels, CBrevantaDoc& doc);

// The user picked entry `selection` in the selector of `slot` beside `side`.
void OnInstrumentSelected(InstrumentPanelState& panel, CBrevantaDoc& doc, int slot, Side side,
                          int selection);

// The volume slider of `slot` beside `side` now stands at `position` (a drag step, a key, a
// click): its draw writes the volume and moves the partner.
void OnVolumeSliderMoved(InstrumentPanelState& panel, CBrevantaDoc& doc, int slot, Side side,
                         int position);

// "Set Default": the new pattern's instruments and volumes; tempo, bars and grid stay.
void OnSetDefault(InstrumentPanelState& panel, CBrevantaDoc& doc);

// The tempo slider now stands at `position`: its draw writes the tempo, the time per beat
// and the tempo box.
void OnTempoSliderMoved(TransportPanelState& panel, CBrevantaDoc& doc, int position);

// The user changed the tempo box's text to `text`: the filter, the caret at the end, and
// the slider moved to what is left.
void OnTempoTextEdited(TransportPanelState& panel, CBrevantaDoc& doc, const std::string& text);

}  // namespace brevanta
