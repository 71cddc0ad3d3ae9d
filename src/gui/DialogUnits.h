#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QRect>

namespace brevanta::gui {

// Dialog units as the panels' and dialogs' layouts are given: a quarter of the font's average
// character width across, an eighth of its height down.
class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font) {
        const QFontMetrics metrics(font);
        const int alphabet =
            metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        m_baseX = (alphabet / 26 + 1) / 2;
        m_baseY = metrics.height();
    }

    int X(int units) const { return units * m_baseX / 4; }
    int Y(int units) const { return units * m_baseY / 8; }
    QRect Rect(int x, int y, int width, int height) const {
        return {X(x), Y(y), X(width), Y(height)};
    }

  private:
    int m_baseX;
    int m_baseY;
};

}  // namespace brevanta::gui
