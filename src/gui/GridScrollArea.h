#pragma once

#include <QScrollArea>

namespace brevanta::gui {

// The grid's area when the screen is too small for it: the content (the grid on its white
// ground) scrolls both ways, while a header at the left (the instrument panel) follows only
// the vertical scroll, so each selector stays level with its lane and the panel stays whole.
class GridScrollArea : public QScrollArea {
    Q_OBJECT

  public:
    // Takes both widgets; the header keeps its width.
    GridScrollArea(QWidget* header, QWidget* content, QWidget* parent = nullptr);

    // Everything shown without scroll bars.
    QSize sizeHint() const override;
    // Room for the header and a little of the grid; the rest scrolls.
    QSize minimumSizeHint() const override;

    QWidget* Header() const { return m_header; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    void PlaceHeader();

    QWidget* m_header;
    QWidget* m_headerClip;
};

}  // namespace brevanta::gui
