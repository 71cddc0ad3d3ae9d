/*
 * Lets the user choose where notes go, and translates between the stored SoundChoice and the
 * dialog's controls. The constructor fills the controls from the stored choice and keeps a driver
 * or port that is no longer found as an entry of its own. The latency label is worked out again
 * whenever the buffer or the driver changes. Once the dialog is built, the caller may hand over a
 * status source and the driver now playing. On OK, accept() tries the soundfont before the dialog
 * closes, and Choice() reads the result from the controls.
 */
#include "SoundOutputDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "FluidSynthSink.h"

namespace brevanta::gui {

SoundOutputDlg::SoundOutputDlg(const SoundChoice& current, const QStringList& ports,
                               QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("Sound Output");

    m_synth = new QRadioButton("&Built-in synth", this);
    m_soundfont = new QLineEdit(current.soundfont, this);
    m_soundfont->setPlaceholderText("the system's General MIDI soundfont");
    m_soundfont->setMinimumWidth(320);
    m_browse = new QPushButton("B&rowse...", this);
    connect(m_browse, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(
            this, "Soundfont", m_soundfont->text(), "Soundfonts (*.sf2 *.sf3);;All files (*)");
        // Cancelling the file dialog gives an empty name, which leaves the path in the box as it
        // was.
        if (!file.isEmpty()) {
            m_soundfont->setText(file);
        }
    });

    m_buffer = new QSpinBox(this);
    m_buffer->setRange(SoundChoice::kMinBufferMs, SoundChoice::kMaxBufferMs);
    m_buffer->setSuffix(" ms");
    // The range comes before the value, as a new QSpinBox ends at 99 and would cut a larger one.
    // The signal is connected after both, since UpdateLatency() reads m_driver, which has no combo
    // box yet.
    m_buffer->setValue(current.bufferMs);
    m_latency = new QLabel(this);
    connect(m_buffer, &QSpinBox::valueChanged, this, [this] { UpdateLatency(); });

    m_driver = new QComboBox(this);
    const std::vector<std::string> built = sound::AudioDriverNames();
    m_driver->addItem("Automatic", QString());
    for (const sound::AudioDriver& item : sound::AudioDriverTable()) {
        // The offered text is also what the row shows, so a driver without one gets no row here,
        // even if it is the stored one; the check after the loop then adds it under its own name.
        if (!item.offered) {
            continue;
        }
        // A driver missing from the built names is still listed when it is the stored choice, so
        // that opening the dialog and pressing OK does not change it.
        const bool there = std::find(built.begin(), built.end(), item.name) != built.end();
        if (there || current.audioDriver == item.name) {
            m_driver->addItem(item.offered, QString(item.name));
        }
    }
    if (m_driver->findData(current.audioDriver) < 0) {
        // A driver named elsewhere stays the choice until another is made.
        m_driver->addItem(current.audioDriver, current.audioDriver);
    }
    m_driver->setCurrentIndex(m_driver->findData(current.audioDriver));
    // Kept so that UpdateLatency() can tell whether the selection is still the driver the dialog
    // opened with.
    m_openedDriver = current.audioDriver;
    connect(m_driver, &QComboBox::currentIndexChanged, this, [this] { UpdateLatency(); });
    UpdateLatency();

    m_port = new QRadioButton("MIDI &port", this);
    m_ports = new QComboBox(this);
    m_ports->addItems(ports);
    m_clock = new QCheckBox("Send MIDI &clock", this);
    m_clock->setToolTip(
        "Start, 24 clocks a step and Stop, so that other instruments follow the "
        "tempo");
    m_clock->setChecked(current.midiClock);
    m_none = new QRadioButton("&None (silent)", this);

    const QString portPrefix = "port:";
    // "port:NAME" selects a named port, a bare "port" leaves the name open, "none" is silence, and
    // any other text selects the synth. For the bare form, mid(5) starts past the end of a
    // four-letter text and gives an empty name, so the first port in the list stays selected.
    if (current.midiOut.startsWith(portPrefix) || current.midiOut == "port") {
        m_port->setChecked(true);
        const QString name = current.midiOut.mid(portPrefix.size());
        const int index = m_ports->findText(name);
        if (index >= 0) {
            m_ports->setCurrentIndex(index);
        } else if (!name.isEmpty()) {
            // A port that is gone now stays the choice until another is made.
            m_ports->insertItem(0, name);
            m_ports->setCurrentIndex(0);
        }
    } else if (current.midiOut == "none") {
        m_none->setChecked(true);
    } else {
        m_synth->setChecked(true);
    }
    // A stored port that is gone was inserted above and counts here, so the button stays usable
    // with that one entry.
    if (ports.isEmpty() && m_ports->count() == 0) {
        m_port->setEnabled(false);
        m_ports->setPlaceholderText("no MIDI output ports found");
    }

    auto* grid = new QGridLayout;
    grid->addWidget(m_synth, 0, 0, 1, 3);
    grid->addWidget(m_soundfont, 1, 1);
    grid->addWidget(m_browse, 1, 2);
    auto* bufferLabel = new QLabel("Audio b&uffer:", this);
    bufferLabel->setBuddy(m_buffer);
    auto* bufferRow = new QHBoxLayout;
    bufferRow->addWidget(bufferLabel);
    bufferRow->addWidget(m_buffer);
    bufferRow->addWidget(m_latency, 1);
    grid->addLayout(bufferRow, 2, 1, 1, 2);
    auto* driverLabel = new QLabel("Audio &driver:", this);
    driverLabel->setBuddy(m_driver);
    auto* driverRow = new QHBoxLayout;
    driverRow->addWidget(driverLabel);
    driverRow->addWidget(m_driver, 1);
    grid->addLayout(driverRow, 3, 1, 1, 2);
    grid->addWidget(m_port, 4, 0, 1, 3);
    grid->addWidget(m_ports, 5, 1, 1, 2);
    grid->addWidget(m_clock, 6, 1, 1, 2);
    grid->addWidget(m_none, 7, 0, 1, 3);
    // The radio buttons start in column 0 and the controls that belong to them in column 1, so
    // this width is their indent.
    grid->setColumnMinimumWidth(0, 16);

    // What plays now, or why nothing does: a line to read, not a message to dismiss.
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->setFrameShape(QFrame::StyledPanel);
    // Room for two lines from the start: the text can change while the dialog is open, and the
    // window has a fixed size.
    m_status->setMinimumHeight(2 * m_status->fontMetrics().lineSpacing() + 6);
    m_status->hide();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept() is virtual, so this connection reaches the override below, with its soundfont
    // check.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(m_status);
    layout->addWidget(buttons);

    // Sharing a parent makes the radio buttons exclusive without a QButtonGroup. They are
    // connected after the stored choice is set, hence the explicit first call below. Later a
    // switch raises toggled twice, for the button that goes off and the one that goes on;
    // UpdateEnabled() gives the same result each time.
    for (QRadioButton* button : {m_synth, m_port, m_none}) {
        connect(button, &QRadioButton::toggled, this, [this] { UpdateEnabled(); });
    }
    UpdateEnabled();
    setFixedSize(sizeHint());
}

// The source is kept and called from a timer that is a child of the dialog, so whatever it
// captures must stay valid as long as the dialog lives.
void SoundOutputDlg::SetStatusSource(std::function<QString()> source) {
    m_statusSource = std::move(source);
    // Shown before the size is taken, because a layout leaves hidden widgets out of its size hint.
    m_status->show();
    // Room for the line: the fixed size grows by its height once.
    setFixedSize(sizeHint());
    UpdateStatus();
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] { UpdateStatus(); });
    timer->start(1000);
}

void SoundOutputDlg::UpdateStatus() {
    // Calling an empty std::function would throw.
    if (m_statusSource) {
        m_status->setText(m_statusSource());
    }
}

// Disabled controls keep their values and Choice() still reads them, so the soundfont, buffer,
// driver and clock settings survive a switch to another output.
void SoundOutputDlg::UpdateEnabled() {
    m_soundfont->setEnabled(m_synth->isChecked());
    m_browse->setEnabled(m_synth->isChecked());
    m_buffer->setEnabled(m_synth->isChecked());
    m_driver->setEnabled(m_synth->isChecked());
    m_latency->setEnabled(m_synth->isChecked());
    m_ports->setEnabled(m_port->isChecked());
    m_clock->setEnabled(m_port->isChecked());
}

void SoundOutputDlg::SetPlaying(const QString& driver, double rate) {
    m_playingDriver = driver;
    m_playingRate = rate;
    UpdateLatency();
}

void SoundOutputDlg::UpdateLatency() {
    // The driver that plays now, where it is the one chosen, else the one chosen.
    QString driver = m_driver->currentData().toString();
    // The selection may be "Automatic", which names no driver; the one that plays then stands in
    // for it. For example, with "Automatic" stored and "pulseaudio" playing, the latency is asked
    // for "pulseaudio"; once the user selects "jack", it is asked for "jack".
    if (m_playingRate > 0 && driver == m_openedDriver && !m_playingDriver.isEmpty()) {
        driver = m_playingDriver;
    }
    const sound::DriverLatency latency =
        sound::AudioDriverLatency(driver.toStdString(), m_buffer->value());
    // Here the server sets the period, so the buffer box gives no figure to show.
    if (latency.serverPeriod) {
        m_latency->setText("latency: a period of the JACK server's");
        return;
    }
    // Three significant digits without trailing zeros: a rate of 44100 reads 44.1 and one of 48000
    // reads 48.
    m_latency->setText(QString("latency %1 ms (%2 \u00d7 64 frames at %3 kHz)")
                           .arg(latency.ms, 0, 'f', 1)
                           .arg(latency.periods)
                           .arg(latency.rate / 1000.0, 0, 'g', 3));
}

void SoundOutputDlg::accept() {
    const QString soundfont = m_soundfont->text().trimmed();
    // An empty box stands for the system's soundfont, so there is no file to try, and with another
    // output selected a bad path does not block OK.
    if (m_synth->isChecked() && !soundfont.isEmpty()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const std::string reason = sound::CheckSoundfont(soundfont.toStdString());
        // Each override cursor must be taken off again; doing it before the message box gives that
        // box a normal pointer.
        QApplication::restoreOverrideCursor();
        if (!reason.empty()) {
            QMessageBox box(QMessageBox::Warning, windowTitle(),
                            QString::fromStdString(
                                "The built-in synth cannot use this soundfont: " + reason + "."),
                            QMessageBox::Ok, this);
            box.exec();
            m_soundfont->setFocus();
            m_soundfont->selectAll();
            // Returning without QDialog::accept() keeps the dialog open, with the path selected
            // for correction.
            return;
        }
    }
    QDialog::accept();
}

// Writes the same texts the constructor reads, so a choice can go through the dialog and come
// back. With the synth selected, midiOut keeps the default of a new SoundChoice.
SoundChoice SoundOutputDlg::Choice() const {
    SoundChoice choice;
    choice.soundfont = m_soundfont->text().trimmed();
    choice.bufferMs = m_buffer->value();
    choice.midiClock = m_clock->isChecked();
    choice.audioDriver = m_driver->currentData().toString();
    if (m_port->isChecked()) {
        // An empty list gives the bare "port"; a selected port "Synth A" gives "port:Synth A".
        choice.midiOut =
            m_ports->currentText().isEmpty() ? QString("port") : "port:" + m_ports->currentText();
    } else if (m_none->isChecked()) {
        choice.midiOut = "none";
    }
    return choice;
}

// A problem takes precedence, even if the output is open. An output that is closed without a
// stated problem gets a general reason, so the line does not end in an empty one.
QString SoundStatusLine(const CMidiOutput& output) {
    const SinkStatus status = output.Status();
    if (!status.problem.empty() || !output.IsOpen()) {
        return QString::fromStdString(
            "Nothing plays: " +
            (status.problem.empty() ? std::string("the output did not open") : status.problem) +
            ".");
    }
    const std::string how = DescribeSinkStatus(status);
    return how.empty() ? QString("Notes go to the output chosen above.")
                       : QString::fromStdString("Playing through " + how + ".");
}

}  // namespace brevanta::gui
