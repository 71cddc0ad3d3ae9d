#include "GridScrollArea.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

namespace brevanta::gui {

namespace {

// Qt's own interface for scroll areas shows only the viewport and the scroll bars; a screen
// reader must also find the panel beside the viewport.
QAccessibleInterface* AccessibleArea(const QString& className, QObject* object) {
    if (className == QLatin1String(GridScrollArea::staticMetaObject.className()) &&
        object->isWidgetType()) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Client);
    }
    return nullptr;
}

}  // namespace

GridScrollArea::GridScrollArea(QWidget* header, QWidget* content, QWidget* parent)
    : QScrollArea(parent), m_header(header), m_headerClip(new QWidget(this)) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(AccessibleArea);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setWidget(content);
    m_header->setParent(m_headerClip);
    m_header->move(0, 0);
    setViewportMargins(m_header->width(), 0, 0, 0);

    // A panel control reached with the keyboard scrolls into view, as the grid's own would.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && m_header->isAncestorOf(now)) {
            const int top = now->mapTo(m_header, QPoint(0, 0)).y();
            QScrollBar* bar = verticalScrollBar();
            if (top < bar->value()) {
                bar->setValue(top);
            } else if (top + now->height() > bar->value() + viewport()->height()) {
                bar->setValue(top + now->height() - viewport()->height());
            }
        }
    });
}

QSize GridScrollArea::sizeHint() const {
    const QSize content = widget()->minimumSize().expandedTo(widget()->minimumSizeHint());
    return {m_header->width() + content.width(),
            std::max(m_header->minimumHeight(), content.height())};
}

QSize GridScrollArea::minimumSizeHint() const {
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    return {m_header->width() + 4 * bar, 4 * bar};
}

void GridScrollArea::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    PlaceHeader();
}

void GridScrollArea::scrollContentsBy(int dx, int dy) {
    QScrollArea::scrollContentsBy(dx, dy);
    PlaceHeader();
}

void GridScrollArea::PlaceHeader() {
    const QRect view = viewport()->geometry();
    m_headerClip->setGeometry(view.left() - m_header->width(), view.top(), m_header->width(),
                              view.height());
    // As tall as the grid's content, so the panel's background runs the whole way down.
    m_header->setGeometry(0, -verticalScrollBar()->value(), m_header->width(),
                          std::max(m_header->minimumHeight(), widget()->height()));
}

}  // namespace brevanta::gui
