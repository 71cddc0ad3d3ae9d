/*
 * Paints three icons with QPainter on request, each call building a new QIcon on pixmaps that
 * start fully transparent. Two are fixed pictures of 16 by 15 pixels, while the third is drawn at
 * five sizes from one design in a 64-unit square. Later shapes cover earlier ones, so the order of
 * the drawing calls is part of each picture.
 */
#include "Icons.h"

#include <QPainter>
#include <QPixmap>

namespace brevanta::gui {

namespace {

QPixmap Blank(int width, int height) {
    // A new QPixmap's contents are undefined, so it has to be filled before anything is painted on
    // part of it.
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

}  // namespace

QIcon SaveIcon() {
    QPixmap pixmap = Blank(16, 15);
    QPainter p(&pixmap);
    // A diskette: dark body, white label, grey shutter.
    p.fillRect(1, 0, 14, 15, QColor(0x20, 0x30, 0x60));
    p.fillRect(3, 1, 10, 6, Qt::white);
    p.fillRect(4, 3, 8, 1, QColor(0x90, 0x90, 0x90));
    p.fillRect(4, 5, 8, 1, QColor(0x90, 0x90, 0x90));
    p.fillRect(4, 9, 8, 6, QColor(0xC0, 0xC0, 0xC0));
    p.fillRect(9, 10, 2, 4, QColor(0x20, 0x30, 0x60));
    return QIcon(pixmap);
}

QIcon AboutIcon() {
    QPixmap pixmap = Blank(16, 15);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x00, 0x4E, 0xC8));
    p.drawEllipse(QRectF(0.5, 0, 15, 15));
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setBold(true);
    // In pixels, not points, so the mark fits the disc whatever the screen's DPI.
    font.setPixelSize(12);
    p.setFont(font);
    p.drawText(QRect(0, 0, 16, 15), Qt::AlignCenter, "?");
    return QIcon(pixmap);
}

QIcon AppIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128}) {
        QPixmap pixmap = Blank(size, size);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal s = size / 64.0;
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(2 * s, 2 * s, 60 * s, 60 * s), 8 * s, 8 * s);
        // Four lanes of four beats, some boxes selected, as in the grid.
        const bool selected[4][4] = {
            {true, false, true, false},
            {false, true, false, true},
            {true, true, false, true},
            {true, false, false, false},
        };
        for (int lane = 0; lane < 4; ++lane) {
            for (int beat = 0; beat < 4; ++beat) {
                // The last box starts at 9 + 3 * 12.5 = 46.5 units and ends at 56.5, clear of the
                // border's inner edge at 59.
                const QRectF box((9 + beat * 12.5) * s, (9 + lane * 12.5) * s, 10 * s, 10 * s);
                p.setBrush(selected[lane][beat] ? QColor(0xFF, 0xA5, 0x00)
                                                : QColor(0xE8, 0xE8, 0xE8));
                p.drawRect(box);
            }
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0x00, 0x4E, 0xC8), 3 * s));
        // The 3-unit stroke is centred on this path, so it covers 2 to 62, the edges of the white
        // plate.
        p.drawRoundedRect(QRectF(3.5 * s, 3.5 * s, 57 * s, 57 * s), 7 * s, 7 * s);
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace brevanta::gui
