/*
 * Lays out an instrument selector and a volume slider beside each lane of both strips, and keeps
 * them in step with the panel's state. A user's change goes, under the document's lock, to a
 * handler that gets the state and the document; ShowState then copies the state back into the
 * controls of both strips. That copy back must not signal, or it would start another round.
 * Positions are fixed once in the constructor, from the font and the grid's top.
 */
#include "InstrumentPanel.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>

#include "BrevantaView.h"
#include "DialogUnits.h"
#include "MidiOutput.h"

namespace brevanta::gui {

namespace {

// The selector runs from 14 to 94 and the slider from 99 to 146, which leaves 9 units at the
// right.
constexpr int kWidthUnits = 155;

int SideIndex(Side side) {
    return side == Side::Upper ? 0 : 1;
}

// The vertical centre of a grid row's boxes, from the grid's top.
int RowCentre(int row) {
    // With 28-pixel cells, row 1 gives 16 and row 11 gives 296.
    return kCell * row - 12;
}

}  // namespace

CInstrumentPanel::CInstrumentPanel(InstrumentPanelState& state, CBrevantaDoc& doc, int gridTop,
                                   QWidget* parent)
    : QWidget(parent), m_state(state), m_doc(doc) {
    // Comes first, because the dialog units, the measured selector width and the label height all
    // derive from this font.
    setFont(PanelFont(font()));
    const DialogUnits units(font());
    QStringList names;
    for (std::string_view name : kInstrumentNames) {
        names << QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
    }
    // Across, the template's proportions at the width its selectors need for the longest name
    // in this font: a font with wider letters than the template's would widen the panel
    // beyond what it shows.
    QComboBox measure;
    measure.setFont(font());
    measure.addItems(names);
    // The template's width is the upper limit; a narrower hint shrinks the whole layout across,
    // through the scaling below.
    const int selectorWidth = std::min(units.X(80), measure.sizeHint().width());
    const auto across = [selectorWidth](int dialogUnits) {
        // Adding 40, half the divisor, rounds to the nearest pixel: for a selector 130 wide, 14
        // units are 22.75 pixels and give 23. 80 units give exactly the selector's width.
        return (dialogUnits * selectorWidth + 40) / 80;
    };

    for (Side side : {Side::Upper, Side::Lower}) {
        const int firstRow = side == Side::Upper ? kUpperStrip : kLowerStrip;
        // The lanes of both strips share their slots; the lower strip's controls say so.
        const QString strip = side == Side::Upper ? QString() : QString(", lower strip");
        for (int slot = 0; slot < kSlots; ++slot) {
            const int centre = gridTop + RowCentre(firstRow + slot);

            auto* selector = new QComboBox(this);
            selector->addItems(names);
            selector->setMaxVisibleItems(kInstrumentCount);
            selector->setAccessibleName(QString("Instrument, lane %1%2").arg(slot + 1).arg(strip));
            const int selectorHeight = selector->sizeHint().height();
            selector->setGeometry(across(14), centre - selectorHeight / 2, across(80),
                                  selectorHeight);
            // Qt emits activated only for a choice by the user, not for setCurrentIndex.
            connect(selector, &QComboBox::activated, this, [this, slot, side](int index) {
                const ViewLock::Hold hold(m_doc.Lock());  // playback reads the lanes
                OnInstrumentSelected(m_state, m_doc, slot, side, index);
                ShowState();
            });
            m_selectors[SideIndex(side)][slot] = selector;

            auto* slider = new QSlider(Qt::Horizontal, this);
            slider->setRange(0, kVolumePositions);
            slider->setTickPosition(QSlider::NoTicks);
            slider->setPageStep(kVolumePositions / 5);
            slider->setAccessibleName(QString("Volume, lane %1%2").arg(slot + 1).arg(strip));
            const int sliderHeight = units.Y(14);
            slider->setGeometry(across(99), centre - sliderHeight / 2, across(47), sliderHeight);
            // Unlike activated, valueChanged also fires when code sets the value, so ShowState has
            // to block it.
            connect(slider, &QSlider::valueChanged, this, [this, slot, side](int position) {
                const ViewLock::Hold hold(m_doc.Lock());
                OnVolumeSliderMoved(m_state, m_doc, slot, side, position);
                ShowState();
            });
            m_sliders[SideIndex(side)][slot] = slider;
        }
    }

    // The column titles: above the first lane, and in the gap band between the strips.
    const int labelHeight = fontMetrics().height();
    // Measured from a selector already placed, so the loop above must have run; gridTop has to
    // leave room for this title.
    const int upperTitle = Selector(0, Side::Upper)->y() - labelHeight - 1;
    // The gap band is grid rows 9 and 10.
    const int lowerTitle = gridTop + kCell * 9 - labelHeight / 2;
    for (int y : {upperTitle, lowerTitle}) {
        auto* instruments = new QLabel("Instruments", this);
        instruments->setGeometry(across(14), y, across(80), labelHeight);
        instruments->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        auto* volume = new QLabel("Volume", this);
        volume->setGeometry(across(99), y, across(47), labelHeight);
        volume->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    }

    m_setDefault = new QPushButton("Set Default", this);
    const int buttonHeight = std::max(units.Y(13), m_setDefault->sizeHint().height());
    const int buttonWidth = std::max(across(60), m_setDefault->sizeHint().width());
    // Placed by its right edge, so a button wider than the template's grows to the left and stays
    // inside the panel.
    m_setDefault->setGeometry(across(147) - buttonWidth, gridTop + kGridRasterHeight + units.Y(8),
                              buttonWidth, buttonHeight);
    connect(m_setDefault, &QPushButton::clicked, this, [this] {
        const ViewLock::Hold hold(m_doc.Lock());
        OnSetDefault(m_state, m_doc);
        ShowState();
    });

    // GridScrollArea reads both the width and the minimum height of its header when it places it.
    setFixedWidth(across(kWidthUnits));
    setMinimumHeight(m_setDefault->geometry().bottom() + units.Y(8));
    ShowState();
}

QComboBox* CInstrumentPanel::Selector(int slot, Side side) const {
    return m_selectors[SideIndex(side)][slot];
}

QSlider* CInstrumentPanel::Slider(int slot, Side side) const {
    return m_sliders[SideIndex(side)][slot];
}

// Takes no lock itself; the handlers call it while they still hold theirs. Both strips are gone
// through, so a change made in one also shows in the other where the state says so.
void CInstrumentPanel::ShowState() {
    for (Side side : {Side::Upper, Side::Lower}) {
        for (int slot = 0; slot < kSlots; ++slot) {
            QComboBox* selector = Selector(slot, side);
            const int entry = m_state.Instrument(slot, side);
            if (selector->currentIndex() != entry) {
                const QSignalBlocker blocker(selector);
                selector->setCurrentIndex(entry);
            }
            QSlider* slider = Slider(slot, side);
            const int position = m_state.Volume(slot, side);
            if (slider->value() != position) {
                // Without this, setValue would run the volume handler, which would call ShowState
                // again from inside this loop.
                const QSignalBlocker blocker(slider);
                slider->setValue(position);
            }
        }
    }
}

}  // namespace brevanta::gui
