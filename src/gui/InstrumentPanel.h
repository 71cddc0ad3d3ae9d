#pragma once

#include <QWidget>
#include <array>

#include "BrevantaDoc.h"
#include "Panels.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace brevanta::gui {

// The instrument panel beside the grid: per slot an instrument selector and a volume slider
// level with the slot's lane in each strip, and "Set Default". The rules live in the panel
// handlers; this widget forwards its controls' signals to them and shows the state they leave.
class CInstrumentPanel : public QWidget {
    Q_OBJECT

  public:
    // gridTop: where the grid's first row of pixels lies, counted from this panel's top.
    CInstrumentPanel(InstrumentPanelState& state, CBrevantaDoc& doc, int gridTop,
                     QWidget* parent = nullptr);

    // Copies the state into the controls without raising their signals.
    void ShowState();

    QComboBox* Selector(int slot, Side side) const;
    QSlider* Slider(int slot, Side side) const;
    QPushButton* SetDefaultButton() const { return m_setDefault; }

  private:
    InstrumentPanelState& m_state;
    CBrevantaDoc& m_doc;
    std::array<std::array<QComboBox*, kSlots>, 2> m_selectors{};
    std::array<std::array<QSlider*, kSlots>, 2> m_sliders{};
    QPushButton* m_setDefault;
};

}  // namespace brevanta::gui
