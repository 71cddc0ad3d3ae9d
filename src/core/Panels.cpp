#include "Panels.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "BrevantaView.h"
#include "NumericFilter.h"

namespace brevanta {

namespace {

Side Partner(Side side) {
    return side == Side::Upper ? Side::Lower : Side::Upper;
}

// An empty text, or one without leading digits, reads as 0; a filtered text never exceeds
// the tempo box's maximum.
int ReadTempoText(const std::string& text) {
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

void SetTempoText(TransportPanelState& panel, CBrevantaDoc& doc, const std::string& text);

// The tempo box as the filter sees it; writing its text runs its change handling at once,
// as an edit box does.
class TempoBox : public NumericEditBox {
  public:
    TempoBox(TransportPanelState& panel, CBrevantaDoc& doc) : m_panel(panel), m_doc(doc) {}
    std::string Text() const override { return m_panel.tempoText; }
    void SetTextCaretAtEnd(const std::string& text) override { SetTempoText(m_panel, m_doc, text); }

  private:
    TransportPanelState& m_panel;
    CBrevantaDoc& m_doc;
};

// The tempo slider's draw: the tempo, the time per beat, and the box (whose change
// handling finds nothing to filter and the slider where it is).
void OnTempoDraw(TransportPanelState& panel, CBrevantaDoc& doc) {
    const int tempo = panel.tempoPosition;
    doc.m_tempo = tempo;
    panel.periodText = std::to_string(StepPeriodMs(tempo));
    SetTempoText(panel, doc, std::to_string(tempo));
}

// The tempo box's change handling, on the text the box now holds.
void OnTempoTextChange(TransportPanelState& panel, CBrevantaDoc& doc) {
    TempoBox box(panel, doc);
    FilterNumericEdit(box, kTempoMax);
    panel.tempoCaret = panel.tempoText.size();
    const int position = std::clamp(ReadTempoText(panel.tempoText), kTempoMin, kTempoMax);
    if (position != panel.tempoPosition) {
        panel.tempoPosition = position;
        OnTempoDraw(panel, doc);
    }
}

void SetTempoText(TransportPanelState& panel, CBrevantaDoc& doc, const std::string& text) {
    panel.tempoText = text;
    panel.tempoCaret = text.size();
    OnTempoTextChange(panel, doc);
}

// A volume slider's draw: its volume, and its partner moved to the same position.
void OnVolumeDraw(InstrumentPanelState& panel, CBrevantaDoc& doc, int slot, Side side) {
    const int position = panel.Volume(slot, side);
    doc.m_volumes[slot] = VolumeOfPosition(position);
    int& partner = panel.Volume(slot, Partner(side));
    if (partner != position) {
        partner = position;
        OnVolumeDraw(panel, doc, slot, Partner(side));
    }
}

// Both selectors and both sliders of every slot from the document.
void ShowInstruments(InstrumentPanelState& panel, const CBrevantaDoc& doc) {
    for (int slot = 0; slot < kSlots; ++slot) {
        panel.upperInstrument[slot] = panel.lowerInstrument[slot] =
            InstrumentSelection(doc.m_instruments[slot]);
    }
    for (int slot = 0; slot < kSlots; ++slot) {
        panel.upperVolume[slot] = panel.lowerVolume[slot] =
            VolumeSliderPosition(doc.m_volumes[slot]);
    }
}

// Every slider draws once, as after the panels were shown or refreshed.
void DrawSliders(PanelState& panels, CBrevantaDoc& doc) {
    for (int slot = 0; slot < kSlots; ++slot) {
        OnVolumeDraw(panels.instruments, doc, slot, Side::Upper);
        OnVolumeDraw(panels.instruments, doc, slot, Side::Lower);
    }
    OnTempoDraw(panels.transport, doc);
}

}  // namespace

int TempoAfterPanel(int tempo) {
    // The box's text is filtered before the slider reads it; an empty text reads as 0.
    std::string text = FilterNumericText(std::to_string(tempo), kTempoMax);
    return std::clamp(ReadTempoText(text), kTempoMin, kTempoMax);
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

int InstrumentSelection(int instrument) {
    return instrument >= 0 && instrument < kInstrumentCount ? instrument : kNoSelection;
}

void ApplyPanelsToDocument(CBrevantaDoc& doc) {
    PanelState panels;
    UpdateBarsFromDocument(panels, doc);
}

PanelState CreatePanels(CBrevantaDoc& doc) {
    PanelState panels;
    ShowInstruments(panels.instruments, doc);
    // The slider takes the tempo within its first range, 0 to 100, then the range's lower
    // end becomes 1.
    panels.transport.tempoPosition = std::clamp(doc.m_tempo, kTempoMin, kTempoMax);
    panels.transport.beatsPerBarText = "4";
    DrawSliders(panels, doc);
    return panels;
}

void UpdateBarsFromDocument(PanelState& panels, CBrevantaDoc& doc) {
    ShowInstruments(panels.instruments, doc);
    panels.transport.tempoPosition = std::clamp(doc.m_tempo, kTempoMin, kTempoMax);
    // The box's change handling filters the text and moves the slider to what is left:
    // that, not the position just set, is where the slider ends.
    SetTempoText(panels.transport, doc, std::to_string(doc.m_tempo));
    panels.transport.beatsPerBarText = std::to_string(doc.m_beatsPerBar);
    DrawSliders(panels, doc);
}

void OnInstrumentSelected(InstrumentPanelState& panel, CBrevantaDoc& doc, int slot, Side side,
                          int selection) {
    if (slot < 0 || slot >= kSlots || InstrumentSelection(selection) == kNoSelection) {
        return;
    }
    panel.Instrument(slot, side) = selection;
    panel.Instrument(slot, Partner(side)) = selection;
    doc.m_instruments[slot] = selection;
}

void OnVolumeSliderMoved(InstrumentPanelState& panel, CBrevantaDoc& doc, int slot, Side side,
                         int position) {
    if (slot < 0 || slot >= kSlots) {
        return;
    }
    panel.Volume(slot, side) = std::clamp(position, 0, kVolumePositions);
    OnVolumeDraw(panel, doc, slot, side);
}

void OnSetDefault(InstrumentPanelState& panel, CBrevantaDoc& doc) {
    doc.m_instruments = kDefaultInstruments;
    doc.m_volumes = kDefaultVolumes;
    for (int slot = 0; slot < kSlots; ++slot) {
        panel.upperInstrument[slot] = panel.lowerInstrument[slot] = kDefaultInstruments[slot];
    }
    for (int slot = 0; slot < kSlots; ++slot) {
        panel.upperVolume[slot] = panel.lowerVolume[slot] =
            VolumeSliderPosition(kDefaultVolumes[slot]);
    }
    for (int slot = 0; slot < kSlots; ++slot) {
        OnVolumeDraw(panel, doc, slot, Side::Upper);
        OnVolumeDraw(panel, doc, slot, Side::Lower);
    }
}

void OnTempoSliderMoved(TransportPanelState& panel, CBrevantaDoc& doc, int position) {
    panel.tempoPosition = std::clamp(position, kTempoMin, kTempoMax);
    OnTempoDraw(panel, doc);
}

void OnTempoTextEdited(TransportPanelState& panel, CBrevantaDoc& doc, const std::string& text) {
    SetTempoText(panel, doc, text);
}

}  // namespace brevanta
