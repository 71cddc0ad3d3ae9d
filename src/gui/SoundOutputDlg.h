#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>

#include "AppSettings.h"
#include "MidiOutput.h"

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

    // Where the status line comes from: what plays now and how, or why nothing does. Asked
    // at once and every second while the dialog is open.
    void SetStatusSource(std::function<QString()> source);
    // The built-in synth playing now through this audio driver ("pulseaudio", "jack") at this
    // rate: the latency shown beside the buffer, while the driver chosen stays the one it plays
    // through, is reckoned at that rate.
    void SetPlaying(const QString& driver, double rate);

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
    QComboBox* DriverList() const { return m_driver; }
    QLabel* StatusLabel() const { return m_status; }

  private:
    void UpdateEnabled();
    void UpdateLatency();
    void UpdateStatus();

    QRadioButton* m_synth;
    QRadioButton* m_port;
    QRadioButton* m_none;
    QLineEdit* m_soundfont;
    QPushButton* m_browse;
    QComboBox* m_ports;
    QCheckBox* m_clock;
    QSpinBox* m_buffer;
    QLabel* m_latency;
    QComboBox* m_driver;
    QLabel* m_status;
    std::function<QString()> m_statusSource;
    QString m_openedDriver;
    QString m_playingDriver;
    double m_playingRate = 0.0;
};

// The dialog's status line: what plays through the output and how, or why nothing does.
QString SoundStatusLine(const CMidiOutput& output);

}  // namespace brevanta::gui
