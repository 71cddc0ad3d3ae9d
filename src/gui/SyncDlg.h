#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;

namespace brevanta::gui {

// "Sync": the one source playback follows, or none: MIDI clock in from a port, JACK
// transport (optionally as its timebase master), or an Ableton Link session (optionally with
// its start and stop). The choice is a text as --sync takes it; empty for none.
class SyncDlg : public QDialog {
    Q_OBJECT

  public:
    // ports: the MIDI clock ports to offer, as midi-clock:PORT names them.
    SyncDlg(const QString& current, const QStringList& ports, QWidget* parent = nullptr);

    QString Choice() const;

    QRadioButton* OffButton() const { return m_off; }
    QRadioButton* ClockButton() const { return m_clock; }
    QComboBox* PortList() const { return m_ports; }
    QRadioButton* JackButton() const { return m_jack; }
    QCheckBox* MasterBox() const { return m_master; }
    QRadioButton* LinkButton() const { return m_link; }
    QCheckBox* StartStopBox() const { return m_startStop; }

  private:
    void UpdateEnabled();

    QRadioButton* m_off;
    QRadioButton* m_clock;
    QComboBox* m_ports;
    QLabel* m_portLabel;
    QRadioButton* m_jack;
    QCheckBox* m_master;
    QRadioButton* m_link;
    QCheckBox* m_startStop;
};

}  // namespace brevanta::gui
