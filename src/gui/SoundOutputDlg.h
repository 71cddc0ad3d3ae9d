#pragma once

#include <QDialog>
#include <QStringList>

#include "AppSettings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace brevanta::gui {

// "Sound Output": the built-in synth with its soundfont, one MIDI output port, or none.
class SoundOutputDlg : public QDialog {
    Q_OBJECT

  public:
    SoundOutputDlg(const SoundChoice& current, const QStringList& ports, QWidget* parent = nullptr);

    SoundChoice Choice() const;

    // OK: refused, with FluidSynth's reason, while the built-in synth is chosen with a
    // soundfont that it cannot load; the dialog stays and the stored choice with it.
    void accept() override;

    QRadioButton* SynthButton() const { return m_synth; }
    QRadioButton* PortButton() const { return m_port; }
    QRadioButton* NoneButton() const { return m_none; }
    QLineEdit* SoundfontBox() const { return m_soundfont; }
    QComboBox* PortList() const { return m_ports; }
    QCheckBox* ClockBox() const { return m_clock; }
    QSpinBox* BufferBox() const { return m_buffer; }
    QLabel* LatencyLabel() const { return m_latency; }

  private:
    void UpdateEnabled();
    void UpdateLatency();

    QRadioButton* m_synth;
    QRadioButton* m_port;
    QRadioButton* m_none;
    QLineEdit* m_soundfont;
    QPushButton* m_browse;
    QComboBox* m_ports;
    QCheckBox* m_clock;
    QSpinBox* m_buffer;
    QLabel* m_latency;
};

}  // namespace brevanta::gui
