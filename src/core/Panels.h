#pragma once

namespace brevanta {

class CBrevantaDoc;

constexpr int kTempoMin = 1;
constexpr int kTempoMax = 100;
constexpr int kVolumePositions = 100;

// The tempo the transport panel settles on when the document's tempo is written into the
// tempo box: the box keeps its leading digits up to 100, and the slider holds 1 to 100.
int TempoAfterPanel(int tempo);

// Volume slider position 0-100 shown for a slot's volume: the lowest position whose
// volume is at least the stored one, so a saved position comes back; above 126 it is 100.
int VolumeSliderPosition(double volume);

// The volume a slider position writes into the document.
double VolumeOfPosition(int position);

// What the panels' refresh after opening a file, and the sliders' redraw that follows,
// leave in the document: the tempo and every volume as the controls can show them.
void ApplyPanelsToDocument(CBrevantaDoc& doc);

}  // namespace brevanta
