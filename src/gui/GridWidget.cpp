#include "GridWidget.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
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
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "EditHistory.h"
#include "GridAccessible.h"
#include "RepeatDialog.h"
#include "ThreadPriority.h"

namespace brevanta::gui {

namespace {

// The rows that paintEvent copies at a time.
constexpr int kPaintBand = 64;

// The pixel under a pointer position given in (possibly fractional) logical pixels.
Point PixelAt(const QPointF& position) {
    return {static_cast<int>(std::floor(position.x())), static_cast<int>(std::floor(position.y()))};
}

}  // namespace

GridWidget::GridWidget(CBrevantaDoc& doc, MidiSink* sink, QWidget* parent)
    : QWidget(parent), m_lock(doc.Lock()), m_sequencer(std::make_unique<Sequencer>(m_clock)) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(GridAccessible::Factory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setAccessibleName("Pattern grid");
    // The raster covers the whole widget, so Qt need not erase anything first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    m_view = std::make_unique<CBrevantaView>(doc, *this, sink);
    m_view->SetShowPlayLater(true);
    m_announcer.Remember(*m_view);
    m_sequencer->Attach(*m_view);
    m_sequencer->FollowOutput();
    // What a step drew is shown once its notes are out: waking this thread earlier would put
    // the wake in the way of the sends.
    m_sequencer->SetObserver([this](const Sequencer::Tick& tick) { QueueDamage(tick.due); });
    m_sequencer->Launch([] { brevanta::RaiseStepThread(); });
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
    // In bands: Qt hands a copy of 96 rows or more to its thread pool in pieces, and waking
    // those threads for a column of the grid costs more than the copy itself. Only where the
    // bands' edges fall on whole device pixels, so that the picture stays the same.
    const qreal ratio = devicePixelRatioF();
    const int band = ratio == std::floor(ratio) ? kPaintBand : image.height();
    for (const QRect& rect : event->region()) {
        const QRect area = rect.intersected(image.rect());
        for (int top = area.top(); top <= area.bottom(); top += band) {
            const QRect part(area.left(), top, area.width(),
                             std::min(band, area.bottom() + 1 - top));
            painter.drawImage(part, image, part);
        }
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
        // A click on a box puts the focus cell there; one on a bar line changes nothing.
        if (m_view->HitTestBarLine(client.x, client.y) < 0) {
            m_view->FocusAt(client);
        }
        Edit([this, client] { m_view->OnLButtonUp(client); });
    } else if (event->button() == Qt::RightButton) {
        // The context menu comes on the release, whatever the platform's habit.
        Edit([this, client] { m_view->OnContextMenu(ClientToScreen(client)); });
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
        Edit([this] { m_view->OnKeyDown(GridKey::Menu); });
    }
    event->accept();
}

void GridWidget::keyPressEvent(QKeyEvent* event) {
    struct Binding {
        int key;
        Qt::KeyboardModifiers modifiers;
        GridKey gridKey;
    };
    static constexpr Binding kBindings[] = {
        {Qt::Key_Left, Qt::NoModifier, GridKey::Left},
        {Qt::Key_Right, Qt::NoModifier, GridKey::Right},
        {Qt::Key_Up, Qt::NoModifier, GridKey::Up},
        {Qt::Key_Down, Qt::NoModifier, GridKey::Down},
        {Qt::Key_Home, Qt::NoModifier, GridKey::Home},
        {Qt::Key_End, Qt::NoModifier, GridKey::End},
        {Qt::Key_Space, Qt::NoModifier, GridKey::Toggle},
        {Qt::Key_Return, Qt::NoModifier, GridKey::Toggle},
        {Qt::Key_Enter, Qt::NoModifier, GridKey::Toggle},
        {Qt::Key_Menu, Qt::NoModifier, GridKey::Menu},
        {Qt::Key_F10, Qt::ShiftModifier, GridKey::Menu},
    };
    // The keypad's arrows and Enter count too.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    for (const Binding& binding : kBindings) {
        if (binding.key == event->key() && binding.modifiers == modifiers) {
            event->accept();
            const GridKey key = binding.gridKey;
            Edit([this, key] { m_view->OnKeyDown(key); });
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void GridWidget::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    {
        const ViewLock::Hold hold(Lock());
        m_view->SetFocusVisible(true);
    }
    NotifyAccessibility();
}

void GridWidget::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    const ViewLock::Hold hold(Lock());
    m_view->SetFocusVisible(false);
}

void GridWidget::ToggleCell(int column, int row) {
    Edit([this, column, row] {
        m_view->FocusAt(CBrevantaView::CellCentre(column, row));
        m_view->OnKeyDown(GridKey::Toggle);
    });
}

void GridWidget::Edit(const std::function<void()>& edit) {
    {
        // A menu or dialog the edit opens gives the lock up while it waits.
        const ViewLock::Hold hold(Lock());
        EditHistory::Scope scope(m_history);
        edit();
        scope.SetName(QString::fromStdString(m_view->LastEditName()));
    }
    NotifyAccessibility();
}

void GridWidget::Redraw() {
    m_announcer.Reset();
    InvalidateView();
}

void GridWidget::NotifyAccessibility() {
    m_notifyPending = false;
    m_announcer.Announce(*this);
}

void GridWidget::PaintGrid(QPainter& painter, const QRect& area) {
    const ViewLock::Hold hold(Lock());
    RedrawIfPending();
    // The pointer's hover colour and the focus cell are no part of the pattern: leave them
    // off the picture.
    const int hovered = m_view->m_hoveredLine;
    if (hovered >= 0) {
        m_view->ToggleHoverLine(hovered);
    }
    const bool focused = m_view->FocusVisible();
    m_view->SetFocusVisible(false);
    const QRect grid(0, 0, sizeHint().width(), sizeHint().height());
    const QRect target(area.topLeft(), grid.size().scaled(area.size(), Qt::KeepAspectRatio));
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, RasterImage(), grid);
    painter.restore();
    m_view->SetFocusVisible(focused);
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
    // The view calls this in the middle of changes; tell once they are done.
    if (!m_notifyPending) {
        m_notifyPending = true;
        QMetaObject::invokeMethod(
            this, [this] { NotifyAccessibility(); }, Qt::QueuedConnection);
    }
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
    // A step on the sequencer thread, which holds the lock; QueueDamage shows it after the step.
    m_damage += area;
}

void GridWidget::QueueDamage(Sequencer::Clock::time_point due) {
    // When the step is heard: the steps run ahead of the sound by the output's latency.
    using namespace std::chrono;
    const auto heard = due + m_view->GetMidiOutput().Latency();
    const auto wait = duration_cast<milliseconds>(heard - m_sequencer->Now());
    const int waitMs = static_cast<int>(std::clamp<long long>(wait.count(), 0, 1000));
    // The step's own column then, though later steps may have run meanwhile.
    QMetaObject::invokeMethod(
        this,
        [this, waitMs, run = m_view->PlayRun(), lit = m_view->LitPlayColumns()] {
            const auto show = [this, run, lit] {
                const ViewLock::Hold hold(Lock());
                m_view->ShowPlayColumns(run, lit);
            };
            if (waitMs == 0) {
                show();
            } else {
                QTimer::singleShot(waitMs, Qt::PreciseTimer, this, show);
            }
        },
        Qt::QueuedConnection);
    // One queued repaint for anything else the steps drew before this thread gets round to it.
    if (!m_damage.isEmpty() && !m_damageQueued) {
        m_damageQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this, waitMs] {
                if (waitMs == 0) {
                    ShowDamage();
                } else {
                    QTimer::singleShot(waitMs, this, [this] { ShowDamage(); });
                }
            },
            Qt::QueuedConnection);
    }
}

void GridWidget::ShowDamage() {
    QRegion damage;
    {
        const ViewLock::Hold hold(Lock());
        damage.swap(m_damage);
        m_damageQueued = false;
    }
    // Now, not through another event: this call is the step's one wake of this thread.
    repaint(damage);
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
