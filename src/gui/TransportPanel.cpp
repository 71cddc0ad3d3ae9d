/*
 * Lays out the transport controls in dialog units and keeps them in step with the shared panel
 * state. Button clicks leave as command signals, while tempo edits go through the panel handlers
 * into the state and the document. After each tempo edit tempoSet is raised and ShowState() copies
 * the state back into the controls. While a followed period is set, ShowState() shows that tempo
 * instead and leaves the state alone.
 */
#include "TransportPanel.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>
#include <cmath>

#include "BrevantaView.h"
#include "DialogUnits.h"

namespace brevanta::gui {

namespace {

// In dialog units, as are the positions in the constructor.
constexpr int kHeightUnits = 75;

}  // namespace

CTransportPanel::CTransportPanel(TransportPanelState& state, CBrevantaDoc& doc, QWidget* parent)
    : QWidget(parent), m_state(state), m_doc(doc) {
    // The panel font must be set first, since the units are taken from it; otherwise the layout
    // would not fit the text.
    setFont(PanelFont(font()));
    const DialogUnits units(font());

    struct ButtonSpec {
        int command;
        const char* text;
        QRect at;          // dialog units
        const char* name;  // what a screen reader says, when the text is no word
    };
    const ButtonSpec buttons[] = {
        {kCmdPlay, "Play", {17, 20, 42, 16}, nullptr},
        {kCmdStop, "Stop", {65, 20, 42, 16}, nullptr},
        {kCmdPause, "Pause", {111, 20, 42, 16}, nullptr},
        {kCmdClearAll, "Clear All Selections", {24, 42, 119, 15}, nullptr},
        {kCmdFewerBeats, "<<", {382, 43, 17, 14}, "Fewer beats per bar"},
        {kCmdMoreBeats, ">>", {416, 43, 17, 14}, "More beats per bar"},
    };
    for (const ButtonSpec& spec : buttons) {
        auto* button = new QPushButton(spec.text, this);
        button->setGeometry(
            units.Rect(spec.at.x(), spec.at.y(), spec.at.width(), spec.at.height()));
        // Reachable with Tab, but a click does not take the keyboard focus from the widget that
        // has it.
        button->setFocusPolicy(Qt::TabFocus);
        if (spec.name) {
            button->setAccessibleName(spec.name);
        }
        // Copied because the lambda outlives the loop's reference to the table, which is local to
        // the constructor.
        const int id = spec.command;
        connect(button, &QPushButton::clicked, this, [this, id] { emit command(id); });
        m_buttons[id] = button;
    }

    m_tempoSlider = new QSlider(Qt::Horizontal, this);
    m_tempoSlider->setRange(kTempoMin, kTempoMax);
    m_tempoSlider->setTickPosition(QSlider::NoTicks);
    m_tempoSlider->setAccessibleName("Tempo");
    // The slider's own height, in the middle of its band: the boxes below it stand taller
    // than their band and reach up into the band's bottom.
    const QRect band = units.Rect(158, 21, 204, 21);
    const int sliderHeight = std::min(band.height(), m_tempoSlider->sizeHint().height());
    m_tempoSlider->setGeometry(band.x(), band.y() + (band.height() - sliderHeight) / 2,
                               band.width(), sliderHeight);
    // Connected after setRange(), which can itself move the value; at that point the boxes that
    // ShowState() fills do not exist yet.
    connect(m_tempoSlider, &QSlider::valueChanged, this, [this](int position) {
        OnTempoSliderMoved(m_state, m_doc, position);
        emit tempoSet();
        ShowState();
    });

    // A label that ends where its box begins may reach further left than its layout gives.
    auto label = [this, &units](const char* text, QRect at, Qt::Alignment alignment) {
        auto* widget = new QLabel(text, this);
        QRect rect = units.Rect(at.x(), at.y(), at.width(), at.height());
        const int needed = widget->sizeHint().width();
        // Translated or larger text may need more than its place. A right-aligned label keeps its
        // right edge next to its box and grows to the left.
        if (needed > rect.width()) {
            if (alignment & Qt::AlignRight) {
                rect.setLeft(rect.right() - needed);
            } else {
                // A centred label grows on both sides, and the right side takes the odd pixel: 5
                // missing pixels become 2 on the left and 3 on the right.
                rect.adjust(-(needed - rect.width()) / 2, 0, (needed - rect.width() + 1) / 2, 0);
            }
        }
        rect.setHeight(std::max(rect.height(), widget->sizeHint().height()));
        widget->setGeometry(rect);
        widget->setAlignment(alignment | Qt::AlignVCenter);
        return widget;
    };

    auto box = [this, &units](QRect at) {
        auto* edit = new QLineEdit(this);
        QRect rect = units.Rect(at.x(), at.y(), at.width(), at.height());
        rect.setHeight(std::max(rect.height(), edit->sizeHint().height()));
        // The boxes sit on the row of the buttons "<<" and ">>"; centre taller ones on it.
        rect.moveTop(units.Y(at.y()) + units.Y(at.height()) / 2 - rect.height() / 2);
        edit->setGeometry(rect);
        return edit;
    };

    label("Tempo", {158, 44, 32, 12}, Qt::AlignRight);
    m_tempoBox = box({195, 43, 31, 13});
    m_tempoBox->setAccessibleName("Tempo");
    // textEdited is raised by typing and not by setText(), so ShowState() can write to the box
    // without coming back here.
    connect(m_tempoBox, &QLineEdit::textEdited, this, [this](const QString& text) {
        OnTempoTextEdited(m_state, m_doc, text.toStdString());
        emit tempoSet();
        ShowState();
    });

    label("Time per beat  (in ms)", {240, 45, 84, 9}, Qt::AlignRight);
    m_periodBox = box({328, 43, 26, 12});
    m_periodBox->setEnabled(false);
    m_periodBox->setAccessibleName("Time per beat in ms");
    // Disabled, yet read at every tempo change: keep its figures dark enough to read.
    QPalette readable = m_periodBox->palette();
    readable.setColor(QPalette::Disabled, QPalette::Text, QColor(0x55, 0x55, 0x55));
    m_periodBox->setPalette(readable);

    label("Number of Beats per Bar:", {368, 31, 85, 12}, Qt::AlignHCenter);
    m_beatsBox = box({401, 43, 13, 16});
    m_beatsBox->setReadOnly(true);
    m_beatsBox->setAccessibleName("Beats per bar");
    m_beatsBox->setAlignment(Qt::AlignCenter);
    m_beatsBox->setFocusPolicy(Qt::NoFocus);

    setFixedHeight(units.Y(kHeightUnits));
    // The rightmost item, the beats label, ends at 368 + 85 = 453 units, which leaves a margin of
    // 12.
    setMinimumWidth(units.X(465));
    ShowState();
}

// The period must be above zero, which ShowState() checks first. For 500 ms, 6000 / 500 = 12 and
// 20 × ln 12 / ln 3 is about 45.2, so the tempo is 45. The rounding is done on this logarithmic
// scale, not in milliseconds.
int CTransportPanel::NearestTempo(double periodMs) {
    // The slider's steps: a period of 6000 / 3^(tempo / 20) ms.
    const double tempo = 20.0 * std::log(6000.0 / periodMs) / std::log(3.0);
    // Periods outside the scale go to its ends: 6000 ms comes to 0 and is raised to 1, and 10 ms
    // comes to about 116 and is cut to 100.
    return static_cast<int>(std::clamp(std::round(tempo), 1.0, 100.0));
}

// Repeating the same period costs nothing, so this can be called often. Going back to 0 brings the
// state's own tempo back into the controls.
void CTransportPanel::ShowFollowedPeriod(double periodNs) {
    if (periodNs != m_followedPeriodNs) {
        m_followedPeriodNs = periodNs;
        ShowState();
    }
}

void CTransportPanel::ShowState() {
    const bool followed = m_followedPeriodNs > 0.0;
    const int position = followed ? NearestTempo(m_followedPeriodNs / 1e6) : m_state.tempoPosition;
    if (m_tempoSlider->value() != position) {
        // Without the blocker, setValue() would run the slider's handler and write a followed
        // tempo into the document.
        const QSignalBlocker blocker(m_tempoSlider);
        m_tempoSlider->setValue(position);
    }
    if (followed) {
        const QString tempo = QString::number(position);
        // setText() moves the cursor to the end and drops the selection, so an unchanged text is
        // left alone.
        if (m_tempoBox->text() != tempo) {
            const QSignalBlocker blocker(m_tempoBox);
            m_tempoBox->setText(tempo);
        }
        // The slider and tempo box show a rounded tempo, while this shows the period itself:
        // 500,000,000 ns reads 500.00.
        m_periodBox->setText(QString::number(m_followedPeriodNs / 1e6, 'f', 2));
        m_beatsBox->setText(QString::fromStdString(m_state.beatsPerBarText));
        return;
    }
    const QString tempo = QString::fromStdString(m_state.tempoText);
    if (m_tempoBox->text() != tempo) {
        const QSignalBlocker blocker(m_tempoBox);
        m_tempoBox->setText(tempo);
    }
    // Puts the cursor where the state has it, as setText() above would leave it at the end while
    // the user is typing in the middle.
    m_tempoBox->setCursorPosition(static_cast<int>(m_state.tempoCaret));
    m_periodBox->setText(QString::fromStdString(m_state.periodText));
    m_beatsBox->setText(QString::fromStdString(m_state.beatsPerBarText));
}

}  // namespace brevanta::gui
