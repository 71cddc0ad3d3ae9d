/*
 * Lays out a fixed-size box in dialog units measured from its own font, then lets the real text
 * sizes enlarge the labels and the width. The font must be set before the units are made, and the
 * children must exist before the width is worked out from them.
 */
#include "AboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "DialogUnits.h"

namespace brevanta::gui {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About Brevanta");
    QFont larger = font();
    larger.setPointSizeF(10);
    setFont(larger);
    const DialogUnits units(larger);

    struct Line {
        const char* text;
        QRect at;
    };
    const Line lines[] = {
        {"Hi.Thanks for using this drum application.", {18, 24, 143, 10}},
        {"Please read the Read Me text file.", {18, 38, 126, 10}},
        {"Have fun . :) ", {18, 62, 138, 10}},
    };
    for (const Line& line : lines) {
        auto* label = new QLabel(line.text, this);
        QRect rect = units.Rect(line.at.x(), line.at.y(), line.at.width(), line.at.height());
        // A label takes its size hint where the units give less, so a wide font does not cut the
        // text.
        rect.setWidth(std::max(rect.width(), label->sizeHint().width()));
        rect.setHeight(std::max(rect.height(), label->sizeHint().height()));
        label->setGeometry(rect);
    }

    m_okay = new QPushButton("Okay", this);
    m_okay->setDefault(true);
    m_okay->setGeometry(units.Rect(20, 86, 50, 14));
    connect(m_okay, &QPushButton::clicked, this, &QDialog::accept);

    // Starts at 191 units and grows until the rightmost child has 18 units beside it, like the
    // labels' left margin.
    int width = units.X(191);
    for (const QObject* child : children()) {
        if (const auto* widget = qobject_cast<const QWidget*>(child)) {
            width = std::max(width, widget->geometry().right() + units.X(18));
        }
    }
    setFixedSize(width, units.Y(115));
}

}  // namespace brevanta::gui
