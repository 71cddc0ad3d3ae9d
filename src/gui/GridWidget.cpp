#include "GridWidget.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPagedPaintDevice>
#include <QPaintEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QThread>
#include <cmath>

#include "RepeatDialog.h"
#include "ThreadPriority.h"

namespace brevanta::gui {

namespace {

// The pixel under a pointer position given in (possibly fractional) logical pixels.
Point PixelAt(const QPointF& position) {
    return {static_cast<int>(std::floor(position.x())), static_cast<int>(std::floor(position.y()))};
}

}  // namespace

GridWidget::GridWidget(CBrevantaDoc& doc, MidiSink* sink, QWidget* parent)
    : QWidget(parent), m_lock(doc.Lock()), m_sequencer(std::make_unique<Sequencer>(m_clock)) {
    // The raster covers the whole widget, so Qt need not erase anything first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    m_view = std::make_unique<CBrevantaView>(doc, *this, sink);
    m_sequencer->Attach(*m_view);
    m_sequencer->Launch([] { sound::RaiseStepThread(); });
}

GridWidget::~GridWidget() {
    // The thread goes before the view it steps.
    m_sequencer->Shutdown();
}

QSize GridWidget::sizeHint() const {
    return {kCell * m_view->GetDocument().UsedColumns() + 2, kGridRasterHeight};
}

const QImage& GridWidget::RasterImage() {
    const Raster& raster = m_view->GetRaster();
    const auto* bits = reinterpret_cast<const uchar*>(raster.Data());
    // Wrap again only when the raster moved or changed its size.
    if (m_image.constBits() != bits || m_image.width() != raster.Width() ||
        m_image.height() != raster.Height()) {
        m_image = QImage(bits, raster.Width(), raster.Height(),
                         static_cast<qsizetype>(raster.Width()) * 4, QImage::Format_RGB32);
    }
    return m_image;
}

void GridWidget::RedrawIfPending() {
    if (m_redrawPending) {
        m_redrawPending = false;
        m_view->OnDraw();
    }
}

void GridWidget::paintEvent(QPaintEvent* event) {
    const ViewLock::Hold hold(Lock());
    RedrawIfPending();
    QPainter painter(this);
    const QImage& image = RasterImage();
    // One logical pixel per raster pixel; on a high-DPI screen the painter scales by the
    // device pixel ratio without smoothing, so lines stay sharp.
    for (const QRect& rect : event->region()) {
        const QRect area = rect.intersected(image.rect());
        painter.drawImage(area, image, area);
    }
    // The raster grows with the widget, so this only shows while a resize is under way.
    for (const QRect& rect : event->region().subtracted(image.rect())) {
        painter.fillRect(rect, Qt::white);
    }
}

void GridWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const ViewLock::Hold hold(Lock());
    m_view->SetClientSize(width(), height());
    m_redrawPending = false;
    update();
}

void GridWidget::mousePressEvent(QMouseEvent* event) {
    // All editing happens on the release.
    event->accept();
}

void GridWidget::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Qt sends the release to the widget that had the press, wherever the pointer went;
    // only a release over the grid's window is a click.
    const Point client = PixelAt(event->position());
    if (!rect().contains(client.x, client.y)) {
        return;
    }
    const ViewLock::Hold hold(Lock());
    if (event->button() == Qt::LeftButton) {
        m_view->OnLButtonUp(client);
    } else if (event->button() == Qt::RightButton) {
        // The context menu comes on the release, whatever the platform's habit.
        m_view->OnContextMenu(ClientToScreen(client));
    }
}

void GridWidget::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    // Moves outside reach this widget only while a button is held: the pointer has left.
    const Point client = PixelAt(event->position());
    if (rect().contains(client.x, client.y)) {
        const ViewLock::Hold hold(Lock());
        m_view->OnMouseMove(client);
    }
}

void GridWidget::contextMenuEvent(QContextMenuEvent* event) {
    // A mouse request is handled on the right button's release instead.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        ContextMenuFromKeyboard();
    }
    event->accept();
}

void GridWidget::keyPressEvent(QKeyEvent* event) {
    const bool menuKey = event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier;
    const bool shiftF10 = event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
    if (menuKey || shiftF10) {
        ContextMenuFromKeyboard();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void GridWidget::ContextMenuFromKeyboard() {
    // At the pointer when it is over the grid, else at the grid's top-left corner.
    const QRect grid = QRect(QPoint(0, 0), sizeHint()).intersected(rect());
    const QPoint pointer = mapFromGlobal(QCursor::pos());
    const QPoint client = grid.contains(pointer) ? pointer : grid.topLeft();
    const ViewLock::Hold hold(Lock());
    m_view->OnContextMenu(ClientToScreen({client.x(), client.y()}));
}

void GridWidget::PaintGrid(QPainter& painter, const QRect& area) {
    const ViewLock::Hold hold(Lock());
    RedrawIfPending();
    // The pointer's hover colour is no part of the pattern: leave it off the picture.
    const int hovered = m_view->m_hoveredLine;
    if (hovered >= 0) {
        m_view->ToggleHoverLine(hovered);
    }
    const QRect grid(0, 0, sizeHint().width(), sizeHint().height());
    const QRect target(area.topLeft(), grid.size().scaled(area.size(), Qt::KeepAspectRatio));
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, RasterImage(), grid);
    painter.restore();
    if (hovered >= 0) {
        m_view->ToggleHoverLine(hovered);
    }
}

bool GridWidget::PrintTo(QPagedPaintDevice& device) {
    QPainter painter;
    if (!painter.begin(&device)) {
        return false;
    }
    PaintGrid(painter, QRect(0, 0, device.width(), device.height()));
    return painter.end();
}

void GridWidget::Print() {
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    if (!PrintTo(printer)) {
        ShowMessage("Unable to print.", "Brevanta");
    }
}

void GridWidget::StartStepTimer(int periodMs) {
    m_sequencer->Start(periodMs);
}

void GridWidget::StopStepTimer() {
    m_sequencer->Stop();
}

int GridWidget::TrackPopupMenu(const std::vector<MenuItem>& items, Point screen,
                               MenuCorner corner) {
    QMenu menu(this);
    for (const MenuItem& item : items) {
        menu.addAction(QString::fromStdString(item.text))->setData(item.command);
    }
    QPoint at(screen.x, screen.y);
    if (corner == MenuCorner::TopRight) {
        at.rx() -= menu.sizeHint().width();
    }
    // The steps go on while the menu is open.
    const QAction* chosen = nullptr;
    {
        const ViewLock::Yield yield(Lock());
        chosen = menu.exec(at);
    }
    return chosen ? chosen->data().toInt() : 0;
}

void GridWidget::RunRepeatDialog(CRepeatDlg& dialog) {
    RepeatDialog window(dialog, this);
    // The dialog's own handlers take the lock again for what they hand to the view.
    const ViewLock::Yield yield(Lock());
    window.exec();
}

void GridWidget::InvalidateView() {
    m_redrawPending = true;
    // The beats per bar may have changed the grid's width.
    updateGeometry();
    update();
}

void GridWidget::ShowPixels(const Rect& changed) {
    const QRect area(changed.left, changed.top, changed.right - changed.left,
                     changed.bottom - changed.top);
    if (QThread::currentThread() == thread()) {
        update(area);
        return;
    }
    // A step on the sequencer thread, which holds the lock: one queued repaint for all the
    // steps drawn before this thread gets round to it.
    m_damage += area;
    if (!m_damageQueued) {
        m_damageQueued = true;
        QMetaObject::invokeMethod(
            this, [this] { ShowDamage(); }, Qt::QueuedConnection);
    }
}

void GridWidget::ShowDamage() {
    QRegion damage;
    {
        const ViewLock::Hold hold(Lock());
        damage.swap(m_damage);
        m_damageQueued = false;
    }
    update(damage);
}

Point GridWidget::ClientToScreen(Point client) {
    const QPoint screen = mapToGlobal(QPoint(client.x, client.y));
    return {screen.x(), screen.y()};
}

Point GridWidget::ScreenToClient(Point screen) {
    const QPoint client = mapFromGlobal(QPoint(screen.x, screen.y));
    return {client.x(), client.y()};
}

void GridWidget::ShowMessage(const std::string& text, const std::string& caption) {
    // Over the repeat dialog when it is open, else over this window once it shows.
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent && isVisible()) {
        parent = window();
    }
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Ok, parent);
    const ViewLock::Yield yield(Lock());
    box.exec();
}

void GridWidget::SetBeatsPerBarText(const std::string& text) {
    emit beatsPerBarTextChanged(QString::fromStdString(text));
}

}  // namespace brevanta::gui
