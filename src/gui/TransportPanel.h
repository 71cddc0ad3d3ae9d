#pragma once

#include <QWidget>
#include <map>

#include "BrevantaDoc.h"
#include "Panels.h"

class QLineEdit;
class QPushButton;
class QSlider;

namespace brevanta::gui {

// The transport panel along the bottom: Play, Stop, Pause, Clear All Selections, the tempo
// slider and box, the time per beat, and the bar length with "<<" and ">>". The buttons go to
// the grid view as commands; the tempo controls go to the panel handlers.
class CTransportPanel : public QWidget {
    Q_OBJECT

  public:
    CTransportPanel(TransportPanelState& state, CBrevantaDoc& doc, QWidget* parent = nullptr);

    // Copies the state into the controls without raising their signals.
    void ShowState();
    // While playback follows another program's step of this many nanoseconds (0: none), the
    // tempo controls show the nearest whole tempo and the time per beat that step exactly;
    // the document's tempo stays as it is.
    void ShowFollowedPeriod(double periodNs);
    // The whole tempo whose step is nearest to this one.
    static int NearestTempo(double periodMs);

    // The button that sends this view command (kCmdPlay, kCmdMoreBeats, ...).
    QPushButton* Button(int command) const { return m_buttons.at(command); }
    QSlider* TempoSlider() const { return m_tempoSlider; }
    QLineEdit* TempoBox() const { return m_tempoBox; }
    QLineEdit* PeriodBox() const { return m_periodBox; }
    QLineEdit* BeatsPerBarBox() const { return m_beatsBox; }

  signals:
    void command(int command);
    // The user set the tempo with the slider or the box (the document has it).
    void tempoSet();

  private:
    TransportPanelState& m_state;
    CBrevantaDoc& m_doc;
    std::map<int, QPushButton*> m_buttons;
    QSlider* m_tempoSlider;
    QLineEdit* m_tempoBox;
    QLineEdit* m_periodBox;
    QLineEdit* m_beatsBox;
    double m_followedPeriodNs = 0.0;
};

}  // namespace brevanta::gui
