/*
 * Lets the user pick the one source that playback follows, and translates between the stored sync
 * text and the dialog's controls. The constructor parses the text, checks the matching radio
 * button and sets that source's own options. UpdateEnabled() then follows the radio buttons, so
 * that the options of the checked source alone can be changed. Choice() builds the text again from
 * the controls, and an empty text means no sync.
 */
#include "SyncDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>
#include <optional>
#include <string>

#include "DialogUnits.h"
#include "SyncChoice.h"

namespace brevanta::gui {

SyncDlg::SyncDlg(const QString& current, const QStringList& ports, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("Sync");
    // Widths below are given in dialog units and scaled by the dialog's font, so they grow with
    // larger text.
    const DialogUnits units(font());

    m_off = new QRadioButton("&Off (the pattern's own tempo)", this);

    m_clock = new QRadioButton("&MIDI clock in", this);
    m_clock->setToolTip(
        "24 clocks a beat; the port's Start, Stop and Continue play, stop and resume");
    m_ports = new QComboBox(this);
    m_ports->addItems(ports);
    m_ports->setAccessibleName("MIDI clock port");
    m_ports->setMinimumWidth(units.X(160));
    m_portLabel = new QLabel("&Port:", this);
    m_portLabel->setBuddy(m_ports);

    m_jack = new QRadioButton("&JACK transport", this);
    m_master = new QCheckBox("&Be the timebase master", this);
    m_master->setToolTip("The transport takes our tempo and beats per bar");

    m_link = new QRadioButton("Ableton &Link", this);
    m_startStop = new QCheckBox("&Start and stop with the session", this);
    m_startStop->setToolTip("The session's Play and Stop are ours, and ours are the session's");

    std::string why;
    // An empty text means no sync and is not parsed. A text that does not parse also ends at
    // "Off"; the parser's reason in why is not shown.
    const std::optional<sync::SyncChoice> choice =
        current.isEmpty() ? std::nullopt : sync::ParseSyncChoice(current.toStdString(), &why);
    if (!choice) {
        m_off->setChecked(true);
    } else if (choice->kind == sync::SyncChoice::MidiClock) {
        m_clock->setChecked(true);
        const QString port = QString::fromStdString(choice->port);
        const int index = m_ports->findText(port);
        // Without a port name, as in a plain "midi-clock", nothing is inserted and the first port
        // listed stays selected.
        if (index >= 0) {
            m_ports->setCurrentIndex(index);
        } else if (!port.isEmpty()) {
            // A port that is gone now stays the choice until another is made.
            m_ports->insertItem(0, port);
            m_ports->setCurrentIndex(0);
        }
    } else if (choice->kind == sync::SyncChoice::JackTransport) {
        m_jack->setChecked(true);
        m_master->setChecked(choice->master);
    } else {
        m_link->setChecked(true);
        m_startStop->setChecked(choice->startStop);
    }
    // Counted after the stored port may have been inserted, so a port that is gone still leaves
    // MIDI clock selectable.
    if (m_ports->count() == 0) {
        m_clock->setEnabled(false);
        m_ports->setPlaceholderText("no MIDI input ports found");
    }

    auto* grid = new QGridLayout;
    grid->addWidget(m_off, 0, 0, 1, 2);
    grid->addWidget(m_clock, 1, 0, 1, 2);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(m_portLabel);
    portRow->addWidget(m_ports, 1);
    grid->addLayout(portRow, 2, 1);
    grid->addWidget(m_jack, 3, 0, 1, 2);
    grid->addWidget(m_master, 4, 1);
    grid->addWidget(m_link, 5, 0, 1, 2);
    grid->addWidget(m_startStop, 6, 1);
    grid->setColumnMinimumWidth(0, units.X(10));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);

    // Connected after the stored choice is set, so the first update is called by hand. The buttons
    // exclude each other because they share a parent.
    for (QRadioButton* button : {m_off, m_clock, m_jack, m_link}) {
        connect(button, &QRadioButton::toggled, this, [this] { UpdateEnabled(); });
    }
    UpdateEnabled();
    setFixedSize(sizeHint());
}

// Disabling an option does not clear it: a user who goes from JACK to Link and back finds the
// master box as it was.
void SyncDlg::UpdateEnabled() {
    m_ports->setEnabled(m_clock->isChecked());
    m_portLabel->setEnabled(m_clock->isChecked());
    m_master->setEnabled(m_jack->isChecked());
    m_startStop->setEnabled(m_link->isChecked());
}

// An option is added only for the checked source, so a box left ticked under another one has no
// effect. For example, JACK with its box ticked gives "jack-transport:master", which the
// constructor turns back into the same two settings.
QString SyncDlg::Choice() const {
    if (m_clock->isChecked()) {
        const QString port = m_ports->currentText();
        return port.isEmpty() ? QString("midi-clock") : "midi-clock:" + port;
    }
    if (m_jack->isChecked()) {
        return m_master->isChecked() ? "jack-transport:master" : "jack-transport";
    }
    if (m_link->isChecked()) {
        return m_startStop->isChecked() ? "link:start-stop" : "link";
    }
    // "Off" is what remains, and its text is empty.
    return {};
}

}  // namespace brevanta::gui
