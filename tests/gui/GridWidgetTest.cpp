#include <QAccessible>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "GridWidget.h"
#include "GuiTestUtil.h"
#include "RecorderSink.h"
#include "RepeatDialog.h"
#include "RepeatDlg.h"

using namespace brevanta;
using namespace brevanta::gui;
using namespace brevanta::gui::test;

namespace {

constexpr QRgb kWhite = 0xFFFFFF;
constexpr QRgb kBlack = 0x000000;
constexpr QRgb kBoxFill = 0xFFA500;
constexpr QRgb kPlayColumnFill = 0x1874CD;
constexpr QRgb kEndPointFill = 0x388E8E;

// What an overlay of this colour shows over a pixel: NOT(colour XOR pixel).
constexpr QRgb Over(QRgb colour, QRgb pixel) {
    return ~(colour ^ pixel) & 0xFFFFFFu;
}
constexpr QRgb kHoverOnLine = Over(0xEE4000, kBlack);
constexpr QRgb kHighlightOnLine = Over(0x004EC8, kBlack);

// A shown grid on a new pattern whose notes go to a recorder file.
struct Rig {
    QTemporaryDir dir;
    CBrevantaDoc doc;
    sound::RecorderSink sink{dir.filePath(QStringLiteral("notes.txt")).toStdString()};
    GridWidget widget{doc, &sink};

    Rig() {
        // Away from the screen's left edge, so that menus opening leftwards are not pushed.
        widget.move(300, 50);
        widget.resize(widget.sizeHint());
        widget.show();
        if (!QTest::qWaitForWindowExposed(&widget)) {
            qFatal("the grid did not show");
        }
    }

    QImage Screen() { return widget.grab().toImage(); }
    QRgb At(int x, int y) { return PixelOf(Screen(), x, y); }

    // Note and velocity of every note-on recorded so far, in order.
    std::vector<std::pair<int, int>> Notes() const {
        QFile file(QString::fromStdString(sink.Path()));
        std::vector<std::pair<int, int>> notes;
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            return notes;
        }
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() == 4 && fields[1].toInt() == 0x99) {
                notes.emplace_back(fields[2].toInt(), fields[3].toInt());
            }
        }
        return notes;
    }

    // The recorder's time of every note-on so far, in microseconds.
    std::vector<long long> SendTimes() const {
        QFile file(QString::fromStdString(sink.Path()));
        std::vector<long long> times;
        if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            while (!file.atEnd()) {
                const QList<QByteArray> fields = file.readLine().simplified().split(' ');
                if (fields.size() == 4 && fields[1].toInt() == 0x99) {
                    times.push_back(fields[0].toLongLong());
                }
            }
        }
        return times;
    }

    // Runs f as the widget's handlers do, under the document's lock: the steps run on a
    // thread of their own.
    template <class F>
    auto Locked(F f) {
        const ViewLock::Hold hold(doc.Lock());
        return f();
    }

    void Click(int x, int y) { QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(x, y)); }
    void RightClick(int x, int y) { QTest::mouseClick(&widget, Qt::RightButton, {}, QPoint(x, y)); }
    void MoveTo(int x, int y) { QTest::mouseMove(&widget, QPoint(x, y)); }
    QPoint Global(int x, int y) const { return widget.mapToGlobal(QPoint(x, y)); }
};

}  // namespace

class GridWidgetTest : public QObject {
    Q_OBJECT

  private slots:
    void showsTheGridAtItsSize();
    void clickDrawsBoxAndSoundsIt();
    void clickOnBarLineDoesNothing();
    void releaseOffTheWidgetDoesNothing();
    void gapBandMenuPlacesAndRemovesEndPoint();
    void repeatPicksOpenDialogAndStoreSection();
    void repeatDialogCancelTakesHighlightBack();
    void repeatDialogFiltersAndRefusesEmptyCount();
    void hoverLightsBarLine();
    void keysMoveTheFocusCellAndToggle();
    void keyboardMenuOpensAtTheFocusCell();
    void screenReadersSeeATableOfBoxes();
    void playPausePlayMovesHighlightAndSoundsInOrder();
    void playbackGoesOnWhileMenuIsOpen();
    void busyHandlerDelaysNoStep();
    void stepsRepaintOnlyThePlayColumns();
    void beatsPerBarChangeReachesTheBoxAndSize();
    void printsGridScaledInProportion();
    void printsToPdf();
};

void GridWidgetTest::showsTheGridAtItsSize() {
    Rig rig;
    QCOMPARE(rig.widget.sizeHint(), QSize(786, 505));
    const QImage screen = rig.Screen();
    // Thick bar lines at x = 0 and 112 (three pixels wide), thin ones at 28; the gap band's
    // edges at y = 224 and 280.
    for (int x : {0, 1, 111, 112, 113, 28, 784, 785}) {
        QCOMPARE(PixelOf(screen, x, 100), kBlack);
    }
    for (int x : {2, 27, 29, 110, 114}) {
        QCOMPARE(PixelOf(screen, x, 100), kWhite);
    }
    QCOMPARE(PixelOf(screen, 50, 224), kBlack);
    QCOMPARE(PixelOf(screen, 50, 280), kBlack);
    QCOMPARE(PixelOf(screen, 50, 240), kWhite);
}

void GridWidgetTest::clickDrawsBoxAndSoundsIt() {
    Rig rig;
    rig.Click(5, 5);
    // Column 1, row 1: the box (5, 9)-(23, 23), outlined in black.
    QCOMPARE(rig.At(14, 16), kBoxFill);
    QCOMPARE(rig.At(5, 9), kBlack);
    QCOMPARE(rig.At(14, 23), kWhite);
    const std::vector<std::pair<int, int>> first{{36, 126}};
    QCOMPARE(rig.Notes(), first);
    QVERIFY(rig.doc.IsModified());

    // Lane 0 of the lower strip sounds slot 0 as well; a second click clears silently.
    rig.Click(300, 300);
    rig.Click(5, 5);
    QCOMPARE(rig.At(14, 16), kWhite);
    QCOMPARE(rig.At(300, 300), kBoxFill);
    QCOMPARE(rig.Notes().size(), std::size_t{2});
}

void GridWidgetTest::clickOnBarLineDoesNothing() {
    Rig rig;
    const QImage before = rig.Screen();
    for (int x : {111, 112, 113}) {
        rig.Click(x, 100);
    }
    // A press alone does nothing either: the release is the click.
    QTest::mousePress(&rig.widget, Qt::LeftButton, {}, QPoint(50, 100));
    QCOMPARE(rig.Screen(), before);
    QVERIFY(rig.Notes().empty());
    QVERIFY(!rig.doc.IsModified());
    QTest::mouseRelease(&rig.widget, Qt::LeftButton, {}, QPoint(50, 100));
    QCOMPARE(rig.Notes().size(), std::size_t{1});
}

void GridWidgetTest::releaseOffTheWidgetDoesNothing() {
    Rig rig;
    rig.widget.resize(400, 300);
    rig.MoveTo(150, 100);
    const QImage before = rig.Screen();
    // Dragged off to the left, above, right and below: Qt still sends these here.
    for (const QPoint& off : {QPoint(-5, 100), QPoint(50, -5), QPoint(420, 100), QPoint(50, 320)}) {
        QTest::mousePress(&rig.widget, Qt::LeftButton, {}, QPoint(50, 100));
        QMouseEvent move(QEvent::MouseMove, off, rig.widget.mapToGlobal(off), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&rig.widget, &move);
        QTest::mouseRelease(&rig.widget, Qt::LeftButton, {}, off);
        QTest::mouseClick(&rig.widget, Qt::RightButton, {}, off);
    }
    QCOMPARE(rig.Screen(), before);
    QVERIFY(rig.Notes().empty());
    QVERIFY(!rig.doc.IsModified());
    QCOMPARE(rig.widget.View().m_hoveredLine, kNone);
}

void GridWidgetTest::gapBandMenuPlacesAndRemovesEndPoint() {
    Rig rig;
    QStringList offered;
    QPoint menuAt;
    bool released = false;
    bool openedOnRelease = false;
    WhenPopup([&](QMenu* menu) {
        openedOnRelease = released;
        offered = ItemTexts(menu);
        menuAt = menu->pos();
        ChooseItem(menu, QStringLiteral("End it here"));
    });
    // A menu that opened on the press would run its loop inside mousePress.
    QTest::mousePress(&rig.widget, Qt::RightButton, {}, QPoint(150, 230));
    released = true;
    QTest::mouseRelease(&rig.widget, Qt::RightButton, {}, QPoint(150, 230));
    QVERIFY(openedOnRelease);
    QCOMPARE(offered,
             QStringList({QStringLiteral("Repeat till here"), QStringLiteral("End it here")}));
    // Top-left corner at the pointer.
    QCOMPARE(menuAt, rig.Global(150, 230));
    QVERIFY(rig.doc.m_endPointSet);
    QCOMPARE(rig.doc.m_stopPointRow, 9);
    QCOMPARE(rig.doc.m_stopPointColumn, 8);
    // The marker (201, 233)-(219, 247).
    QCOMPARE(rig.At(210, 240), kEndPointFill);
    QCOMPARE(rig.At(201, 233), kBlack);

    WhenPopup([&](QMenu* menu) {
        offered = ItemTexts(menu);
        ChooseItem(menu, QStringLiteral("Remove End Point"));
    });
    rig.RightClick(200, 230);
    QCOMPARE(offered, QStringList({QStringLiteral("Remove End Point")}));
    QVERIFY(!rig.doc.m_endPointSet);
    QCOMPARE(rig.At(210, 240), kWhite);
    QCOMPARE(rig.At(201, 233), kWhite);
}

void GridWidgetTest::repeatPicksOpenDialogAndStoreSection() {
    Rig rig;
    // First pick: line 1. The "Repeat" menu hangs from its top-right corner.
    QPoint menuTopRight;
    rig.MoveTo(112, 100);
    WhenPopup([&](QMenu* menu) {
        menuTopRight = menu->geometry().topRight() + QPoint(1, 0);
        ChooseItem(menu, QStringLiteral("Repeat"));
    });
    rig.RightClick(112, 100);
    QCOMPARE(menuTopRight, rig.Global(112, 100));
    QCOMPARE(rig.widget.View().m_firstPickLine, 1);

    // Second pick: line 3 opens the dialog with the last count selected.
    QString shownCount;
    bool allSelected = false;
    WhenPopup([&](QMenu* menu) {
        WhenModal<RepeatDialog>([&](RepeatDialog* dialog) {
            QLineEdit* box = dialog->CountBox();
            shownCount = box->text();
            allSelected = box->selectedText() == box->text() && dialog->focusWidget() == box;
            QTest::keyClicks(box, QStringLiteral("2"));
            QTest::mouseClick(dialog->OkayButton(), Qt::LeftButton);
        });
        ChooseItem(menu, QStringLiteral("Repeat"));
    });
    rig.MoveTo(336, 100);
    rig.RightClick(336, 100);
    QCOMPARE(shownCount, QStringLiteral("0"));
    QVERIFY(allSelected);
    QCOMPARE(rig.doc.m_repeats.size(), std::size_t{1});
    const RepeatEntry& entry = rig.doc.m_repeats.front();
    QCOMPARE(entry.fromLine, 1);
    QCOMPARE(entry.toLine, 3);
    QCOMPARE(entry.count, 2);
    QCOMPARE(entry.passes, 0);
    QCOMPARE(rig.At(112, 100), kHighlightOnLine);
    rig.MoveTo(150, 100);
    QCOMPARE(rig.At(336, 100), kHighlightOnLine);
}

void GridWidgetTest::repeatDialogCancelTakesHighlightBack() {
    Rig rig;
    const auto pickRepeat = [](QMenu* menu) { ChooseItem(menu, QStringLiteral("Repeat")); };
    rig.MoveTo(112, 100);
    WhenPopup(pickRepeat);
    rig.RightClick(112, 100);

    bool highlightedWhileOpen = false;
    WhenPopup([&](QMenu* menu) {
        WhenModal<RepeatDialog>([&](RepeatDialog* dialog) {
            highlightedWhileOpen = rig.At(112, 100) == kHighlightOnLine;
            QTest::keyClick(dialog->CountBox(), Qt::Key_Escape);
        });
        pickRepeat(menu);
    });
    rig.MoveTo(336, 100);
    rig.RightClick(336, 100);
    QVERIFY(highlightedWhileOpen);
    QVERIFY(rig.doc.m_repeats.empty());
    QCOMPARE(rig.doc.m_highlighted[1], -5);
    QCOMPARE(rig.doc.m_highlighted[3], -5);
    QCOMPARE(rig.At(112, 100), kBlack);
    rig.MoveTo(150, 100);
    QCOMPARE(rig.At(336, 100), kBlack);
}

void GridWidgetTest::repeatDialogFiltersAndRefusesEmptyCount() {
    Rig rig;
    rig.widget.View().m_repeatDlg->m_count = 4;
    const auto pickRepeat = [](QMenu* menu) { ChooseItem(menu, QStringLiteral("Repeat")); };
    rig.MoveTo(112, 100);
    WhenPopup(pickRepeat);
    rig.RightClick(112, 100);

    QStringList seen;
    QString message;
    QString caption;
    bool stayedOpen = false;
    WhenPopup([&](QMenu* menu) {
        WhenModal<RepeatDialog>([&](RepeatDialog* dialog) {
            QLineEdit* box = dialog->CountBox();
            seen << box->text();
            // Typing replaces the selected "4".
            for (const QString& typed : {QStringLiteral("30"), QStringLiteral("abc"),
                                         QStringLiteral("7x"), QStringLiteral("26")}) {
                box->selectAll();
                QTest::keyClicks(box, typed);
                seen << box->text();
            }
            box->clear();
            WhenModal<QMessageBox>([&](QMessageBox* box2) {
                message = box2->text();
                caption = box2->windowTitle();
                QCOMPARE(box2->buttons().size(), 1);
                QCOMPARE(box2->icon(), QMessageBox::NoIcon);
                box2->buttons().front()->click();
            });
            QTest::keyClick(box, Qt::Key_Return);
            stayedOpen = dialog->isVisible() && dialog->focusWidget() == box;
            dialog->CancelButton()->click();
        });
        pickRepeat(menu);
    });
    rig.MoveTo(336, 100);
    rig.RightClick(336, 100);
    QCOMPARE(seen, QStringList({QStringLiteral("4"), QStringLiteral("3"), QString(),
                                QStringLiteral("7"), QStringLiteral("2")}));
    QCOMPARE(message, QStringLiteral("Enter an integer."));
    QVERIFY(!caption.isEmpty());
    QVERIFY(stayedOpen);
    QVERIFY(rig.doc.m_repeats.empty());
}

void GridWidgetTest::hoverLightsBarLine() {
    Rig rig;
    rig.MoveTo(112, 100);
    QCOMPARE(rig.At(112, 100), kHoverOnLine);
    QCOMPARE(rig.At(112, 300), kBlack);  // line 9, in the lower strip
    rig.MoveTo(113, 300);
    QCOMPARE(rig.At(112, 100), kBlack);
    QCOMPARE(rig.At(112, 300), kHoverOnLine);
    rig.MoveTo(150, 300);
    QCOMPARE(rig.At(112, 300), kBlack);
}

void GridWidgetTest::keysMoveTheFocusCellAndToggle() {
    Rig rig;
    rig.widget.setFocus();
    QTRY_VERIFY(rig.widget.hasFocus());
    // The focus frame lies between the first cell's lines and its box.
    QCOMPARE(rig.At(2, 14), kBlack);
    QCOMPARE(rig.At(4, 14), kWhite);
    QTest::keyClick(&rig.widget, Qt::Key_Right);
    QTest::keyClick(&rig.widget, Qt::Key_Down);
    QTest::keyClick(&rig.widget, Qt::Key_Space);
    QCOMPARE(rig.doc.Box(2, 2), 1);
    QCOMPARE(rig.Notes(), (std::vector<std::pair<int, int>>{{kPercussionNotes[2], 126}}));
    QCOMPARE(rig.At(2, 14), kWhite);
    QCOMPARE(rig.At(kCell + 2, kCell + 14), kBlack);
    QTest::keyClick(&rig.widget, Qt::Key_Return);
    QCOMPARE(rig.doc.Box(2, 2), 0);
    // Keys with modifiers are not the grid's.
    QTest::keyClick(&rig.widget, Qt::Key_Right, Qt::ControlModifier);
    QCOMPARE(rig.widget.View().FocusColumn(), 2);

    // A click puts the focus on the clicked box; losing the focus hides the frame.
    rig.Click(300, 300);
    QCOMPARE(rig.widget.View().FocusColumn(), 11);
    QCOMPARE(rig.widget.View().FocusRow(), 11);
    QCOMPARE(rig.At(10 * kCell + 2, 10 * kCell + 14), kBlack);
    rig.widget.clearFocus();
    QCOMPARE(rig.At(10 * kCell + 2, 10 * kCell + 14), kWhite);
}

void GridWidgetTest::keyboardMenuOpensAtTheFocusCell() {
    Rig rig;
    rig.widget.setFocus();
    // The first cell's left edge is bar line 0: "Repeat" opens leftwards from its centre,
    // wherever the pointer is.
    QCursor::setPos(rig.Global(2000, 2000));
    for (const QKeySequence& key :
         {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
        QStringList offered;
        QPoint menuTopRight;
        WhenPopup([&](QMenu* menu) {
            offered = ItemTexts(menu);
            menuTopRight = menu->geometry().topRight() + QPoint(1, 0);
            menu->close();
        });
        QTest::keySequence(&rig.widget, key);
        QCOMPARE(offered, QStringList({QStringLiteral("Repeat")}));
        QCOMPARE(menuTopRight, rig.Global(14, 14));
    }
}

void GridWidgetTest::screenReadersSeeATableOfBoxes() {
    Rig rig;
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(&rig.widget);
    QVERIFY(grid);
    QCOMPARE(grid->role(), QAccessible::Table);
    QCOMPARE(grid->text(QAccessible::Name), QString("Pattern grid"));
    QAccessibleTableInterface* table = grid->tableInterface();
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 16);
    QCOMPARE(table->columnCount(), 28);
    QCOMPARE(grid->childCount(), 16 * 28);
    QCOMPARE(table->cellAt(16, 0), nullptr);
    QCOMPARE(table->cellAt(0, 28), nullptr);

    QAccessibleInterface* cell = table->cellAt(0, 4);
    QVERIFY(cell);
    QCOMPARE(cell->role(), QAccessible::Cell);
    QCOMPARE(cell->text(QAccessible::Name), QString("Upper strip, Bass Drum1, beat 5"));
    QCOMPARE(cell->parent(), grid);
    QCOMPARE(grid->indexOfChild(cell), 4);
    QCOMPARE(grid->child(4), cell);
    QVERIFY(cell->state().checkable);
    QVERIFY(!cell->state().checked);
    QCOMPARE(cell->rect().topLeft(), rig.Global(4 * kCell, 0));

    // A click checks it; the toggle action clears it again, as Space would.
    rig.Click(4 * kCell + 14, 14);
    QVERIFY(cell->state().checked);
    QVERIFY(cell->actionInterface());
    QCOMPARE(cell->actionInterface()->actionNames(),
             QStringList({QAccessibleActionInterface::toggleAction()}));
    cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QVERIFY(!cell->state().checked);
    QCOMPARE(rig.doc.Box(1, 5), 0);

    // The lower strip follows the upper one; the gap band is no row.
    QAccessibleInterface* lower = table->cellAt(8, 0);
    QCOMPARE(lower->text(QAccessible::Name), QString("Lower strip, Bass Drum1, beat 1"));
    rig.Click(14, 10 * kCell + 14);
    QVERIFY(lower->state().checked);
    rig.widget.clearFocus();
    QCOMPARE(grid->focusChild(), nullptr);
    rig.widget.setFocus();
    QTRY_VERIFY(rig.widget.hasFocus());
    QCOMPARE(grid->focusChild(), lower);
    QVERIFY(lower->state().focused);

    // Markers are in the description.
    rig.doc.AddRepeat(1, 2, 3);
    QCOMPARE(table->cellAt(0, 4)->text(QAccessible::Description),
             QString("repeat section starts before this beat"));

    // Five beats per bar leave 25 columns.
    rig.doc.m_barLengthUnlocked = 1;
    rig.widget.View().OnMoreBeats();
    QCOMPARE(table->columnCount(), 25);
    QCOMPARE(table->cellAt(0, 25), nullptr);
}

void GridWidgetTest::playPausePlayMovesHighlightAndSoundsInOrder() {
    Rig rig;
    // One box in each of columns 1 to 8, in lanes 0 to 7 in turn: one note per step.
    std::vector<std::pair<int, int>> expected;
    for (int column = 1; column <= 8; ++column) {
        const int lane = column - 1;
        rig.doc.Box(1 + lane, column) = 1;
        rig.doc.m_instruments[lane] = lane;
        rig.doc.m_volumes[lane] = 100.0 + lane;
        expected.emplace_back(kPercussionNotes[lane], 100 + lane);
    }
    rig.doc.m_tempo = 80;  // 74 ms a step
    rig.widget.Redraw();
    CBrevantaView& view = rig.widget.View();

    // The highlight of a column, seen above its box.
    const auto lit = [&rig](int column) { return rig.At(28 * column - 14, 4) == kPlayColumnFill; };

    // The steps run on their own thread: the test hands events to the view as the widget does,
    // under the document's lock.
    const auto locked = [&rig](auto f) {
        const ViewLock::Hold hold(rig.doc.Lock());
        return f();
    };
    const auto column = [&] { return locked([&] { return view.m_playColumn; }); };

    locked([&] { view.OnPlay(); });
    QVERIFY(rig.widget.Steps().Running());
    QTRY_VERIFY_WITH_TIMEOUT(column() >= 3, 5000);
    locked([&] { view.OnPause(); });
    QVERIFY(!rig.widget.Steps().Running());
    const int pausedAt = view.m_playColumn;
    QVERIFY(pausedAt < 8);
    QVERIFY(lit(pausedAt));
    QVERIFY(!lit(pausedAt - 1));
    QTest::qWait(200);
    QCOMPARE(view.m_playColumn, pausedAt);
    QCOMPARE(rig.Notes(), std::vector(expected.begin(), expected.begin() + pausedAt));

    locked([&] { view.OnPlay(); });
    QTRY_VERIFY_WITH_TIMEOUT(column() >= 8, 5000);
    locked([&] { view.OnPause(); });
    const int end = view.m_playColumn;
    QVERIFY(end <= 28);
    QVERIFY(lit(end));
    QVERIFY(!lit(pausedAt));
    QCOMPARE(rig.Notes(), expected);

    view.OnStop();
    QVERIFY(!lit(end));
}

void GridWidgetTest::playbackGoesOnWhileMenuIsOpen() {
    Rig rig;
    rig.doc.m_tempo = 100;  // 24 ms a step
    CBrevantaView& view = rig.widget.View();
    rig.Locked([&] { view.OnPlay(); });
    int columnAtOpen = -1;
    int columnAtClose = -1;
    WhenPopup([&](QMenu* menu) {
        columnAtOpen = rig.Locked([&] { return view.m_playColumn; });
        QTest::qWait(300);
        columnAtClose = rig.Locked([&] { return view.m_playColumn; });
        menu->close();
    });
    rig.RightClick(150, 230);
    rig.Locked([&] { view.OnStop(); });
    QVERIFY(columnAtOpen >= 0);
    QVERIFY2(columnAtClose > columnAtOpen + 2,
             qPrintable(QStringLiteral("%1 -> %2").arg(columnAtOpen).arg(columnAtClose)));
}

// A handler that keeps the window's thread busy for 200 ms while the pattern plays (a slow
// dialog opening, say): every step still leaves at its time, judged by the recorder's clock.
void GridWidgetTest::busyHandlerDelaysNoStep() {
    Rig rig;
    for (int column = 1; column <= kColumns; ++column) {
        rig.doc.Box(1, column) = 1;
    }
    rig.doc.m_tempo = 80;
    const long long period = StepPeriodMs(rig.doc.m_tempo);  // 74 ms
    CBrevantaView& view = rig.widget.View();
    rig.Locked([&] { view.OnPlay(); });
    QTimer::singleShot(static_cast<int>(3 * period), &rig.widget,
                       [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
    QTest::qWait(static_cast<int>(10 * period));
    rig.Locked([&] { view.OnStop(); });

    const std::vector<long long> times = rig.SendTimes();
    QVERIFY2(times.size() >= 8, qPrintable(QString::number(times.size())));
    for (std::size_t k = 1; k < times.size(); ++k) {
        // Each note on its step's place, counted from the first: a step held up by the busy
        // thread would be 200 ms late, a dropped one a whole period.
        const long long offset = times[k] - times[0] - static_cast<long long>(k) * period * 1000;
        QVERIFY2(std::llabs(offset) < period * 1000 / 2,
                 qPrintable(QStringLiteral("step %1 off by %2 us").arg(k).arg(offset)));
    }
    QCOMPARE(rig.widget.Steps().Dropped(), 0LL);
}

// While it plays, the window repaints the play columns that the steps changed, never the
// whole grid.
void GridWidgetTest::stepsRepaintOnlyThePlayColumns() {
    Rig rig;
    rig.doc.m_tempo = 100;
    struct PaintLog : QObject {
        std::vector<QRegion> regions;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                regions.push_back(static_cast<QPaintEvent*>(event)->region());
            }
            return false;
        }
    } log;
    QCoreApplication::processEvents();
    rig.widget.installEventFilter(&log);
    CBrevantaView& view = rig.widget.View();
    rig.Locked([&] { view.OnPlay(); });
    QTRY_VERIFY_WITH_TIMEOUT(rig.Locked([&] { return view.m_playColumn; }) >= 6, 5000);
    rig.Locked([&] { view.OnPause(); });
    QTest::qWait(50);
    rig.widget.removeEventFilter(&log);

    QVERIFY2(log.regions.size() >= 3, qPrintable(QString::number(log.regions.size())));
    for (const QRegion& region : log.regions) {
        // Two columns a step; a few when this thread came late and took several steps at once.
        const QRect bounds = region.boundingRect();
        QVERIFY2(bounds.width() <= 4 * 28 && bounds.height() <= 224,
                 qPrintable(QStringLiteral("%1x%2").arg(bounds.width()).arg(bounds.height())));
    }
    QVERIFY(PixelOf(rig.Screen(), 28 * view.m_playColumn - 14, 4) == kPlayColumnFill);
}

void GridWidgetTest::beatsPerBarChangeReachesTheBoxAndSize() {
    Rig rig;
    QSignalSpy texts(&rig.widget, &GridWidget::beatsPerBarTextChanged);
    rig.widget.View().OnCommand(kCmdMoreBeats);
    QCOMPARE(texts.size(), 1);
    QCOMPARE(texts.front().front().toString(), QStringLiteral("5"));
    // 25 used columns; the repaint draws the new bar lines.
    QCOMPARE(rig.widget.sizeHint(), QSize(702, 505));
    const QImage screen = rig.Screen();
    QCOMPARE(PixelOf(screen, 139, 100), kBlack);
    QCOMPARE(PixelOf(screen, 141, 100), kBlack);
    QCOMPARE(PixelOf(screen, 142, 100), kWhite);
    QCOMPARE(PixelOf(screen, 112, 100), kBlack);
    QCOMPARE(PixelOf(screen, 113, 100), kWhite);
    QCOMPARE(PixelOf(screen, 750, 100), kWhite);
}

void GridWidgetTest::printsGridScaledInProportion() {
    Rig rig;
    rig.Click(5, 5);
    rig.MoveTo(112, 100);  // the hover colour stays off the page
    QImage page(2000, 1010, QImage::Format_RGB32);
    page.fill(Qt::gray);
    {
        QPainter painter(&page);
        rig.widget.PaintGrid(painter, page.rect());
    }
    // Twice the size: 1572 by 1010, from the top-left corner; the rest of the page untouched.
    QCOMPARE(PixelOf(page, 2 * 14, 2 * 16), kBoxFill);
    QCOMPARE(PixelOf(page, 2 * 112, 2 * 100), kBlack);
    QCOMPARE(PixelOf(page, 2 * 112 + 1, 2 * 100), kBlack);
    QCOMPARE(PixelOf(page, 2 * 50, 2 * 100), kWhite);
    QCOMPARE(PixelOf(page, 1571, 500), kBlack);
    QCOMPARE(PixelOf(page, 1572, 500), QColor(Qt::gray).rgb() & 0xFFFFFFu);
    // The screen still shows the hover.
    QCOMPARE(rig.At(112, 100), kHoverOnLine);
}

void GridWidgetTest::printsToPdf() {
    Rig rig;
    rig.Click(5, 5);
    const QString path = rig.dir.filePath(QStringLiteral("grid.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    QVERIFY(rig.widget.PrintTo(printer));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray pdf = file.readAll();
    QVERIFY(pdf.startsWith("%PDF"));
    QCOMPARE(pdf.count("/Type /Page\n"), 1);
    // The page carries the grid as one picture of its own size.
    QVERIFY(pdf.contains("/Width 786"));
    QVERIFY(pdf.contains("/Height 505"));
}

QTEST_MAIN(GridWidgetTest)
#include "GridWidgetTest.moc"
