#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>

#include "AppSettings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace brevanta::gui {

// "Sound Output": the built-in synth with its soundfont and audio driver, one MIDI output
// port (with MIDI clock or without), or none; and a status line that says what plays now
// and how, or why nothing does.
class SoundOutputDlg : public QDialog {
    Q_OBJECT

  public:
    // status: asked again while the dialog shows, so that a server that goes away or comes
    // back is seen.
    using StatusFunction = std::function<QString()>;

    SoundOutputDlg(const SoundChoice& current, const QStringList& ports, StatusFunction status = {},
                   QWidget* parent = nullptr);

    SoundChoice Choice() const;

    QRadioButton* SynthButton() const { return m_synth; }
    QRadioButton* PortButton() const { return m_port; }
    QRadioButton* NoneButton() const { return m_none; }
    QLineEdit* SoundfontBox() const { return m_soundfont; }
    QComboBox* PortList() const { return m_ports; }
    QSpinBox* BufferBox() const { return m_buffer; }
    QLabel* LatencyLabel() const { return m_latency; }
    QComboBox* DriverList() const { return m_driver; }
    QCheckBox* ClockBox() const { return m_clock; }
    QLabel* StatusLabel() const { return m_status; }

  private:
    void UpdateEnabled();
    void UpdateLatency();
    void UpdateStatus();

    static constexpr int kStatusPollMs = 500;

    QRadioButton* m_synth;
    QRadioButton* m_port;
    QRadioButton* m_none;
    QLineEdit* m_soundfont;
    QPushButton* m_browse;
    QComboBox* m_ports;
    QSpinBox* m_buffer;
    QLabel* m_latency;
    QComboBox* m_driver;
    QCheckBox* m_clock;
    QLabel* m_status;
    StatusFunction m_statusFunction;
};

}  // namespace brevanta::gui
