/*
 * Drives the real window with clicks, keys, drags and dialogs and checks what the undo history
 * makes of them. The central check takes a snapshot of document, modified mark, grid picture and
 * panels before and after an edit, then undoes and redoes it and compares. The other tests cover
 * the link between undo steps and the saved file, openings and closings that arrive while a menu
 * or dialog is open, undo in a text box and during playing, the recent files and the accessible
 * names. Answers to dialogs are armed before the action that opens them, because that action does
 * not return until the dialog has closed.
 */
#include <QAccessible>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QUndoStack>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "AppSettings.h"
#include "BrevantaView.h"
#include "EditHistory.h"
#include "GridWidget.h"
#include "GuiTestUtil.h"
#include "InstrumentPanel.h"
#include "MainFrame.h"
#include "PatternFile.h"
#include "RecorderSink.h"
#include "RepeatDialog.h"
#include "TransportPanel.h"

using namespace brevanta;
using namespace brevanta::gui;
using namespace brevanta::gui::test;

namespace {

// The window with the focus on the grid, where the keys go.
struct Rig : WindowRig {
    Rig() { Grid().setFocus(); }
};

// What an edit can change: the document as saved, its modified mark, the grid's picture
// and what the panels show.
struct Look {
    // The whole serialized text, so whatever PatternFile writes takes part in the comparison.
    std::string saved;
    // Compared apart from the text, since a change made on the panels alters the document without
    // raising the mark.
    bool modified;
    QImage picture;
    // Tempo, period, beats per bar and the tempo slider come first, then volume and instrument for
    // each slot, upper side before lower. A failure message prints them in this order.
    QStringList panels;

    // Compares all the members, the picture by its pixels. A member added here joins the
    // comparison by itself but needs its own branch in Differences, or a failure on it would give
    // an empty message.
    bool operator==(const Look&) const = default;
};

// Which parts of two looks differ, for a failure message.
QString Differences(const Look& a, const Look& b) {
    // Document and picture are just named, being too large to print; the mark and the panels are
    // given with the value of a first and that of b second.
    QStringList parts;
    if (a.saved != b.saved) {
        parts << "document";
    }
    if (a.modified != b.modified) {
        parts << QString("modified mark %1 / %2").arg(a.modified).arg(b.modified);
    }
    if (a.picture != b.picture) {
        parts << "picture";
    }
    if (a.panels != b.panels) {
        parts << "panels: " + a.panels.join(",") + " / " + b.panels.join(",");
    }
    return parts.join("; ");
}

// QVERIFY2 leaves the function it stands in, so this has to be a macro: from a helper function a
// failure would end the helper and let the test run on. The arguments appear twice, so Take(rig)
// may run again for the message and must not change what it looks at.
#define EXPECT_LOOK(actual, expected, name) \
    QVERIFY2((actual) == (expected),        \
             qPrintable(QString("%1: %2").arg(name, Differences((actual), (expected)))))

// Reads the document and the widgets separately, so an undo that restores the pattern but leaves a
// slider, box or selector behind shows up as a difference in the panels.
Look Take(Rig& rig) {
    Look look{PatternFile::Serialize(rig.doc), rig.doc.IsModified(), {}, {}};
    GridWidget& grid = rig.Grid();
    // The new image has undefined pixels, so comparing two pictures relies on PaintGrid covering
    // the whole rectangle it is given.
    look.picture = QImage(grid.sizeHint(), QImage::Format_RGB32);
    QPainter painter(&look.picture);
    grid.PaintGrid(painter, look.picture.rect());
    // Ends the painting before the look is returned, so that no painter is still active on its
    // image.
    painter.end();
    CTransportPanel& transport = rig.Transport();
    look.panels << transport.TempoBox()->text() << transport.PeriodBox()->text()
                << transport.BeatsPerBarBox()->text()
                << QString::number(transport.TempoSlider()->value());
    for (Side side : {Side::Upper, Side::Lower}) {
        for (int slot = 0; slot < kSlots; ++slot) {
            look.panels << QString::number(rig.Slider(slot, side)->value())
                        << rig.frame.InstrumentPanel().Selector(slot, side)->currentText();
        }
    }
    return look;
}

void AnswerRepeatDialog(const QString& count) {
    // Call this before the menu choice that opens the dialog. The count is captured by value
    // because the answer runs after this function has returned.
    WhenModal<RepeatDialog>([count](RepeatDialog* dialog) {
        auto* box = dialog->findChild<QLineEdit*>();
        // With the old count selected, the typed one replaces it instead of being added to it.
        box->selectAll();
        QTest::keyClicks(box, count);
        QTest::keyClick(dialog, Qt::Key_Return);
    });
}

// Moves a slider as a held mouse would: pressed, through the positions, released. The pressed
// state around the values is what tells one drag from several separate changes, and the volume
// case below expects one undo step from three positions.
void Drag(QSlider* slider, std::initializer_list<int> positions) {
    slider->setSliderDown(true);
    for (int position : positions) {
        slider->setValue(position);
    }
    slider->setSliderDown(false);
}

}  // namespace

class EditingTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();

    void everyEditUndoesAndRedoes();
    void editMenuNamesTheStepAndTheSavedStateIsUnmarked();
    void undoToWhatTheFileDoesNotHoldMarksThePattern();
    void whatArrivesDuringAMenuOrDialogWaitsForIt_data();
    void whatArrivesDuringAMenuOrDialogWaitsForIt();
    void textBoxKeepsItsOwnUndo();
    void undoWhilePlaying();
    void recentFilesOpenFromTheFileMenu();
    void everyControlAndMenuItemIsNamed();

  private:
    // A member, so that it lives as long as the test object; it is entered once, before the first
    // test.
    PrivateSettings m_settings;
};

void EditingTest::initTestCase() {
    // When this fails in initTestCase, Qt Test runs none of the tests, so they do not go on with
    // settings that were not entered.
    QVERIFY(m_settings.Enter());
}

void EditingTest::init() {
    // Runs before each test and before each row of a data-driven one, so that stored settings such
    // as recent files do not carry over.
    PrivateSettings::Clear();
}

// Runs a table of edits, each in a fresh window. An edit must change the pattern, add one step
// under the expected name, and be undone and redone to looks that match in every part.
void EditingTest::everyEditUndoesAndRedoes() {
    using Action = std::function<void(Rig&)>;
    const Action none = [](Rig&) {};
    const Action endPoint = [](Rig& rig) { rig.Choose(50, 230, "End it here"); };
    // The first choice marks one end and opens no dialog; the second completes the repeat and asks
    // for the count, so the answer is armed between the two. Together they must make one step,
    // which means that the first choice alone adds none.
    const Action repeat = [](Rig& rig) {
        rig.Choose(112, 100, "Repeat");
        AnswerRepeatDialog("3");
        rig.Choose(224, 100, "Repeat");
    };
    struct Case {
        // Serves both as the step's expected undo text and as the label of a failure. The same
        // name can therefore stand in several rows that reach one kind of edit by different
        // routes.
        const char* name;
        // Brings the window to the state the edit needs. Its own steps are not counted, so it may
        // make as many as it likes.
        Action prepare;
        Action edit;
    };
    const Case cases[] = {
        {"Select Box", none, [](Rig& rig) { rig.Click(5, 5); }},
        {"Clear Box", [](Rig& rig) { rig.Click(5, 5); }, [](Rig& rig) { rig.Click(5, 5); }},
        {"Select Box", none,
         [](Rig& rig) {
             // The keyboard's way to the same step: moving with the arrow key must not add a step
             // of its own.
             rig.Key(QKeySequence(Qt::Key_Right));
             rig.Key(QKeySequence(Qt::Key_Space));
         }},
        {"Clear All Selections",
         [repeat, endPoint](Rig& rig) {
             // Boxes, an end point and a repeat are all set beforehand, so a single undo has to
             // bring back every kind of selection that the command clears.
             rig.Click(5, 5);
             rig.Click(300, 300);
             endPoint(rig);
             repeat(rig);
         },
         [](Rig& rig) { rig.Press(kCmdClearAll); }},
        {"End it here", none, endPoint},
        {"Repeat till here", none, [](Rig& rig) { rig.Choose(50, 230, "Repeat till here"); }},
        {"Remove End Point", endPoint, [](Rig& rig) { rig.Choose(95, 230, "Remove End Point"); }},
        {"Repeat", none, repeat},
        {"Remove Repeat", repeat, [](Rig& rig) { rig.Choose(112, 100, "Remove Repeat"); }},
        {"Beats per Bar", none, [](Rig& rig) { rig.Press(kCmdMoreBeats); }},
        {"Instrument", none,
         [](Rig& rig) {
             QComboBox* selector = rig.frame.InstrumentPanel().Selector(3, Side::Lower);
             selector->setFocus();
             // End goes to the last instrument in the list, which must not be the one already
             // chosen, or the row would fail for having changed nothing.
             QTest::keyClick(selector, Qt::Key_End);
         }},
        {"Volume", none,
         [](Rig& rig) {
             // Three values in one drag, one step: undo goes back to the volume before the drag,
             // not to 90 or 70.
             Drag(rig.Slider(2, Side::Upper), {90, 70, 50});
         }},
        {"Tempo", none,
         [](Rig& rig) {
             rig.Transport().TempoSlider()->setFocus();
             QTest::keyClick(rig.Transport().TempoSlider(), Qt::Key_Right);
         }},
        {"Tempo", none,
         [](Rig& rig) {
             QLineEdit* box = rig.Transport().TempoBox();
             box->setFocus();
             box->selectAll();
             // Two key presses must leave a single step, although the text reads 8 before it reads
             // 85.
             QTest::keyClicks(box, "85");
         }},
        {"Set Default", [](Rig& rig) { Drag(rig.Slider(5, Side::Lower), {20}); },
         [](Rig& rig) { rig.frame.InstrumentPanel().SetDefaultButton()->click(); }},
    };
    for (const Case& c : cases) {
        Rig rig;
        // The text of the pattern as first opened, taken before prepare runs. It stands for the
        // saved state when the expected marks are worked out below.
        const std::string saved = PatternFile::Serialize(rig.doc);
        c.prepare(rig);
        // Counted after prepare, so that the check below sees the edit's steps alone.
        const int steps = rig.Steps();
        Look before = Take(rig);
        c.edit(rig);
        Look after = Take(rig);
        // Without this an edit that did nothing would pass, since undo and redo would then find
        // equal looks.
        QVERIFY2(after.saved != before.saved, c.name);
        QVERIFY2(rig.Steps() == steps + 1, c.name);
        QCOMPARE(rig.frame.History().Stack().undoText(), QString(c.name));
        // Put back, a pattern that is not the saved one is marked, whatever marked it or not.
        before.modified = before.modified || before.saved != saved;
        // For the volume drag, after.modified is false as taken, because the panels leave the mark
        // alone; its text differs from saved, so the look expected after redo has the mark raised.
        // The look before it still equals saved and stays unmarked.
        after.modified = after.modified || after.saved != saved;

        // An edit may have left the focus in a text box, which would take Ctrl+Z for its own text.
        rig.Grid().setFocus();
        rig.Key(QKeySequence(Qt::CTRL | Qt::Key_Z));
        EXPECT_LOOK(Take(rig), before, c.name);
        rig.Key(QKeySequence(Qt::CTRL | Qt::Key_Y));
        EXPECT_LOOK(Take(rig), after, c.name);
        // A second round, this time with the other redo shortcut; it must arrive at the same look.
        rig.Key(QKeySequence(Qt::CTRL | Qt::Key_Z));
        rig.Key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
        EXPECT_LOOK(Take(rig), after, c.name);
    }
}

// Follows the texts of the Edit menu and the modified mark through a save in the middle of the
// history. The mark has to depend on the distance from the saved step, whether that step is
// reached by undo or by redo.
void EditingTest::editMenuNamesTheStepAndTheSavedStateIsUnmarked() {
    Rig rig;
    QStringList titles;
    for (const QAction* action : rig.frame.menuBar()->actions()) {
        titles << action->text();
    }
    // Checked first because the Edit menu is then taken by its position in the bar.
    QCOMPARE(titles, QStringList({"&File", "&Edit", "&Options", "&Help"}));
    QMenu* edit = rig.frame.menuBar()->actions()[1]->menu();
    QAction* undo = edit->actions()[0];
    QAction* redo = edit->actions()[1];
    // With an empty history the item has no step name after it and both items are disabled.
    QCOMPARE(undo->text(), QString("&Undo"));
    QVERIFY(!undo->isEnabled());
    QVERIFY(!redo->isEnabled());
    // Undo carries the platform's standard key, while redo must list two keys in this order.
    QCOMPARE(undo->shortcut(), QKeySequence(QKeySequence::Undo));
    QCOMPARE(redo->shortcuts(),
             QList<QKeySequence>({QKeySequence("Ctrl+Y"), QKeySequence("Ctrl+Shift+Z")}));

    rig.Click(5, 5);
    const QString path = rig.dir.filePath("saved.beat");
    // The history now holds one step, the first box, and this is the saved point. The next click
    // and the clear put two more steps after it.
    QVERIFY(rig.frame.DoSave(path));
    QVERIFY(!rig.doc.IsModified());
    rig.Click(300, 300);
    rig.Press(kCmdClearAll);
    QCOMPARE(undo->text(), QString("&Undo Clear All Selections"));
    QVERIFY(rig.doc.IsModified());

    // From three steps down to two: the clear is taken back, but the second box is still more than
    // the file holds.
    undo->trigger();
    QCOMPARE(undo->text(), QString("&Undo Select Box"));
    QCOMPARE(redo->text(), QString("&Redo Clear All Selections"));
    QVERIFY(rig.doc.IsModified());
    undo->trigger();  // back to what was saved
    QVERIFY(!rig.doc.IsModified());
    QCOMPARE(rig.doc.Box(1, 1), 1);
    QCOMPARE(rig.doc.Box(11, 11), 0);
    undo->trigger();  // before the save: differs from the file
    QVERIFY(rig.doc.IsModified());
    QCOMPARE(rig.doc.Box(1, 1), 0);
    // Redoing the first box arrives at the saved point from below and clears the mark again; the
    // next redo passes it.
    redo->trigger();
    QVERIFY(!rig.doc.IsModified());
    redo->trigger();
    QVERIFY(rig.doc.IsModified());

    // The panels' changes leave the mark alone as they are made; redone, the pattern is no
    // longer the one saved.
    Rig fresh;
    // Moves the volume of the first upper slot, which is entry 0 of m_volumes. The document holds
    // a volume worked out from the position, hence the conversion in the comparison.
    Drag(fresh.Slider(0, Side::Upper), {40});
    QVERIFY(!fresh.doc.IsModified());
    fresh.frame.History().Undo();
    QVERIFY(!fresh.doc.IsModified());
    fresh.frame.History().Redo();
    QVERIFY(fresh.doc.IsModified());
    QCOMPARE(fresh.doc.m_volumes[0], VolumeOfPosition(40));

    // Opening another pattern forgets the history.
    QVERIFY(fresh.frame.OpenDocumentFile(path));
    // The opened file lies in the folder of the first rig, which therefore has to stay alive until
    // here.
    QCOMPARE(fresh.Steps(), 0);
}

// Changes made on the panels do not raise the mark, so saving them and then undoing is the case
// where an unmarked document could come to differ from its file. Undo has to raise the mark here,
// and closing must then ask.
void EditingTest::undoToWhatTheFileDoesNotHoldMarksThePattern() {
    // A change of the panels saved, then undone: the window shows what the file does not hold.
    const std::function<void(Rig&)> panelChanges[] = {
        [](Rig& rig) { rig.frame.InstrumentPanel().SetDefaultButton()->click(); },
        [](Rig& rig) { Drag(rig.Slider(3, Side::Lower), {10}); },
        [](Rig& rig) {
            rig.Transport().TempoSlider()->setFocus();
            QTest::keyClick(rig.Transport().TempoSlider(), Qt::Key_Right);
        },
    };
    for (const auto& change : panelChanges) {
        Rig rig;
        // Makes the first saved pattern differ from the default volumes, so that the Set Default
        // change has an effect as well.
        Drag(rig.Slider(5, Side::Lower), {20});
        const QString path = rig.dir.filePath("saved.beat");
        QVERIFY(rig.frame.DoSave(path));
        change(rig);
        QVERIFY(!rig.doc.IsModified());
        // The file now holds the change, so the undo below leads away from what was saved, not
        // back to it.
        QVERIFY(rig.frame.DoSave(path));
        const QByteArray onDisk = [&path] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        rig.Key(QKeySequence(Qt::CTRL | Qt::Key_Z));
        QVERIFY(rig.doc.IsModified());
        QVERIFY(QByteArray::fromStdString(PatternFile::Serialize(rig.doc)) != onDisk);

        // Exit asks, and the answer keeps what the window shows.
        QString question;
        // Armed before close(), which shows the question and returns once it is answered. The
        // pattern already has a path, so Yes saves there without a file dialog.
        WhenModal<QMessageBox>([&question](QMessageBox* box) {
            question = box->text();
            box->button(QMessageBox::Yes)->click();
        });
        QVERIFY(rig.frame.close());
        QCOMPARE(question, QString("Save changes to saved.beat?"));
        // Read into a second document, so the comparison is with the file's contents and not with
        // anything the window still holds.
        CBrevantaDoc reread;
        QVERIFY(reread.OnOpenDocument(path.toStdString()).ok);
        QCOMPARE(PatternFile::Serialize(reread), PatternFile::Serialize(rig.doc));

        // Undone and redone back to what was saved: nothing to ask.
        rig.frame.History().Redo();
        // The answer Yes has moved the saved point to the undone state: redo now leaves it and
        // undo comes back to it. The rig and its history outlive the closing of the window.
        QVERIFY(rig.doc.IsModified());
        rig.frame.History().Undo();
        QVERIFY(!rig.doc.IsModified());
    }
}

// Crosses four kinds of open menu or dialog with three arrivals, which makes twelve rows with
// names such as "menu, drop".
void EditingTest::whatArrivesDuringAMenuOrDialogWaitsForIt_data() {
    QTest::addColumn<QString>("loop");
    QTest::addColumn<QString>("arrival");
    for (const char* loop : {"menu", "repeat dialog", "message box", "file dialog"}) {
        for (const char* arrival : {"hand-over", "drop", "close"}) {
            QTest::addRow("%s, %s", loop, arrival) << QString(loop) << QString(arrival);
        }
    }
}

// An open menu or dialog runs its own event loop, in which a file handed over, a drop or a close
// can still reach the window. Each arrival is made from inside that loop and must take effect
// after it has ended.
void EditingTest::whatArrivesDuringAMenuOrDialogWaitsForIt() {
    QFETCH(QString, loop);
    QFETCH(QString, arrival);
    Rig rig;
    // Makes the pattern modified, so that opening another or closing has to ask. That question is
    // how the test sees that the arrival was kept and not lost.
    rig.Click(5, 5);
    QVERIFY(rig.doc.IsModified());
    const QString other = QString(BREVANTA_TEST_DATA) + "/panel-values.beat";
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(other)});

    // Arrives while the menu or dialog is open: nothing changes under it, nothing else shows.
    bool arrived = false;
    QString question;
    // A failed check leaves just this lambda, and arrived then stays false for the wait at the end
    // of the test.
    auto arrive = [&](QWidget* open) {
        if (arrival == "hand-over") {
            // The file is accepted at once, although opening it has to wait.
            QVERIFY(rig.frame.OpenFromShell(other));
        } else if (arrival == "drop") {
            // The drag enter comes first, as in a real drag. An accepted drop tells the sender
            // that the file was taken, even though nothing has been opened yet.
            QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &dropped, Qt::LeftButton, {});
            QApplication::sendEvent(&rig.frame, &enter);
            QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &dropped, Qt::LeftButton, {});
            QApplication::sendEvent(&rig.frame, &drop);
            QVERIFY(drop.isAccepted());
        } else {
            // The close is refused for now and must be made up for later.
            QVERIFY(!rig.frame.close());
        }
        // Gives the event loop time to bring out anything that was wrongly started at once.
        QTest::qWait(300);
        QVERIFY(open->isVisible());
        // A menu is a popup and a dialog is modal, so one of the two has to be the widget passed
        // in.
        QVERIFY(QApplication::activeModalWidget() == open ||
                QApplication::activePopupWidget() == open);
        QVERIFY(rig.doc.IsModified());
        QVERIFY(rig.doc.GetPathName().empty());
        QCOMPARE(rig.doc.Box(1, 1), 1);
        arrived = true;
        // Once it is closed, the pattern's question comes as it would have then.
        WhenModal<QMessageBox>([&question](QMessageBox* box) {
            question = box->text();
            // Cancel keeps the pattern, which is why the checks at the end expect the same box, no
            // path and a window that is still there.
            box->button(QMessageBox::Cancel)->click();
        });
    };
    if (loop == "menu") {
        QTest::mouseMove(&rig.Grid(), QPoint(50, 230));
        WhenPopup([&](QMenu* menu) {
            arrive(menu);
            menu->close();
        });
        QTest::mouseClick(&rig.Grid(), Qt::RightButton, {}, QPoint(50, 230));
    } else if (loop == "repeat dialog") {
        // Marks the first end; the second choice below is the one that opens the dialog.
        rig.Choose(112, 100, "Repeat");
        WhenModal<RepeatDialog>([&](RepeatDialog* dialog) {
            arrive(dialog);
            dialog->reject();
        });
        rig.Choose(224, 100, "Repeat");
    } else if (loop == "message box") {
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            arrive(box);
            box->button(QMessageBox::Ok)->click();
        });
        // The folder does not exist, so saving fails and its message box provides the event loop
        // to arrive in.
        QVERIFY(!rig.frame.DoSave(rig.dir.filePath("no-such-folder/x.beat")));
    } else {
        WhenModal<QFileDialog>([&](QFileDialog* dialog) {
            arrive(dialog);
            dialog->reject();
        });
        rig.frame.OnFileOpen();
    }
    // Both waits keep events running, since the postponed question may come after the call that
    // opened the menu or dialog has returned.
    QTRY_VERIFY(arrived);
    QTRY_COMPARE(question, QString("Save changes to Untitled?"));
    // A little longer, in case something goes on in spite of the Cancel.
    QTest::qWait(100);
    QVERIFY(rig.doc.IsModified());
    QVERIFY(rig.doc.GetPathName().empty());
    QCOMPARE(rig.doc.Box(1, 1), 1);
    QVERIFY(rig.frame.isVisible());
}

// While the focus is in a text box, Ctrl+Z belongs to its text and not to the pattern's history.
// The second half checks that keystrokes in one box are joined into one step, which disappears
// when the value is back at its start.
void EditingTest::textBoxKeepsItsOwnUndo() {
    Rig rig;
    rig.Click(5, 5);
    QLineEdit* box = rig.Transport().TempoBox();
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, "85");
    QCOMPARE(rig.doc.m_tempo, 85);
    QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    // The box took the key: its text went back, the box on the grid stayed.
    QCOMPARE(rig.doc.Box(1, 1), 1);
    QVERIFY(box->text() != "85");

    // Typing that ends where it began leaves no step.
    Rig fresh;
    QLineEdit* tempo = fresh.Transport().TempoBox();
    tempo->setFocus();
    tempo->selectAll();
    QTest::keyClicks(tempo, "7");
    // The first digit alone already makes a step.
    QCOMPARE(fresh.Steps(), 1);
    QTest::keyClicks(tempo, "0");
    QCOMPARE(fresh.doc.m_tempo, 70);
    // The second digit brings the tempo back to the 70 it had at first, so the joined step changes
    // nothing and is dropped instead of staying as an empty undo.
    QCOMPARE(fresh.Steps(), 0);
}

// Undo and redo have to work without stopping the playing, and must respect the lock on the
// document that a playing step holds.
void EditingTest::undoWhilePlaying() {
    Rig rig;
    rig.Click(5, 5);
    rig.Press(kCmdPlay);
    QVERIFY(rig.Grid().View().m_playing);
    rig.Key(QKeySequence(Qt::CTRL | Qt::Key_Z));
    QCOMPARE(rig.doc.Box(1, 1), 0);
    QVERIFY(rig.Grid().View().m_playing);
    rig.Key(QKeySequence(Qt::CTRL | Qt::Key_Y));
    QCOMPARE(rig.doc.Box(1, 1), 1);

    // An undo waits for a step that holds the document: the pattern is not replaced under it.
    std::atomic<bool> held{false};
    // Neither value of a box used here, so a thread that never read it would be noticed.
    int boxWhileHeld = -1;
    std::thread step([&] {
        // Takes the document's lock before raising held, so the undo cannot be pressed until the
        // lock is really taken.
        const ViewLock::Hold hold(rig.doc.Lock());
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Read at the end of the hold, when the undo has had about 200 ms to come through; a 1
        // shows that it waited.
        boxWhileHeld = rig.doc.Box(1, 1);
    });
    while (!held) {
        std::this_thread::yield();
    }
    rig.Key(QKeySequence(Qt::CTRL | Qt::Key_Z));
    // Joined before boxWhileHeld is read, since that is a plain int written by the other thread.
    step.join();
    QCOMPARE(boxWhileHeld, 1);
    QCOMPARE(rig.doc.Box(1, 1), 0);
    rig.Press(kCmdStop);
}

void EditingTest::recentFilesOpenFromTheFileMenu() {
    QTemporaryDir files;
    const QString a = files.filePath("a.beat");
    // The ampersand in the name checks that the menu doubles it; a single one would be taken for a
    // shortcut mark.
    const QString b = files.filePath("b & c.beat");
    QVERIFY(QFile::copy(QString(BREVANTA_TEST_DATA) + "/grid-sample.beat", a));
    QVERIFY(QFile::copy(QString(BREVANTA_TEST_DATA) + "/new-pattern.beat", b));
    {
        // The list is filled before the window is made, and the settings object is gone by then.
        // The last file added has to come first in the menu.
        AppSettings settings;
        settings.AddRecentFile(a);
        settings.AddRecentFile(files.filePath("gone.beat"));
        settings.AddRecentFile(b);
    }
    Rig rig;
    QMenu* file = rig.frame.menuBar()->actions()[0]->menu();
    // Asks the frame again at each call, because the list changes when an entry is opened or
    // dropped.
    const auto texts = [&rig] {
        QStringList list;
        for (const QAction* action : rig.frame.RecentFileActions()) {
            list << action->text();
        }
        return list;
    };
    QCOMPARE(texts(), QStringList({"&1 b && c.beat", "&2 gone.beat", "&3 a.beat"}));
    // Above Exit, after their own separator.
    const QList<QAction*> items = file->actions();
    // Counted from the end of the menu: Exit, a separator, then the last recent file.
    QCOMPARE(items.last()->text(), QString("E&xit"));
    QCOMPARE(items[items.size() - 2]->isSeparator(), true);
    QCOMPARE(items[items.size() - 3], rig.frame.RecentFileActions().last());

    // A file that is gone says so and leaves the list.
    QString message;
    WhenModal<QMessageBox>([&message](QMessageBox* box) {
        message = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    // The second entry is the file that was never created. When it has left the list, the same
    // position holds a.beat, which is triggered further down.
    rig.frame.RecentFileActions()[1]->trigger();
    QVERIFY2(message.contains("gone.beat"), qPrintable(message));
    QCOMPARE(texts(), QStringList({"&1 b && c.beat", "&2 a.beat"}));

    // Another opens after the save prompt and comes first.
    rig.Click(5, 5);
    // The click before this marked the pattern, which brings up the prompt; No gives up the change
    // and lets the opening go on.
    WhenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::No)->click(); });
    rig.frame.RecentFileActions()[1]->trigger();
    QCOMPARE(QString::fromStdString(rig.doc.GetPathName()), a);
    QVERIFY(!rig.doc.IsModified());
    QCOMPARE(texts(), QStringList({"&1 a.beat", "&2 b && c.beat"}));
}

// Checks what a screen reader is told: first that no visible control lacks a name, then the exact
// names of some of them, then those of the menu items.
void EditingTest::everyControlAndMenuItemIsNamed() {
    Rig rig;
    QStringList unnamed;
    for (QWidget* widget : rig.frame.findChildren<QWidget*>()) {
        // The grid is listed by itself because it is a widget of this program and none of the Qt
        // control types named here.
        const bool control = qobject_cast<QAbstractSlider*>(widget) ||
                             qobject_cast<QLineEdit*>(widget) ||
                             qobject_cast<QAbstractButton*>(widget) ||
                             qobject_cast<QComboBox*>(widget) || widget == &rig.Grid();
        if (!control || !widget->isVisible()) {
            continue;
        }
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        if (!accessible || accessible->text(QAccessible::Name).trimmed().isEmpty()) {
            // Collected and not failed at once, so that one run reports all the controls without a
            // name.
            unnamed << widget->metaObject()->className();
        }
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));

    const auto name = [](QWidget* widget) {
        return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
    };
    // Slots count from 0 and lanes from 1, so slot 7 is lane 8. The strip is mentioned for the
    // lower side alone.
    QCOMPARE(name(rig.Slider(0, Side::Upper)), QString("Volume, lane 1"));
    QCOMPARE(name(rig.Slider(7, Side::Lower)), QString("Volume, lane 8, lower strip"));
    QCOMPARE(name(rig.Transport().TempoSlider()), QString("Tempo"));
    QCOMPARE(name(rig.Transport().TempoBox()), QString("Tempo"));
    QCOMPARE(name(rig.Transport().PeriodBox()), QString("Time per beat in ms"));
    QCOMPARE(name(rig.Transport().BeatsPerBarBox()), QString("Beats per bar"));
    QCOMPARE(name(rig.Transport().Button(kCmdMoreBeats)), QString("More beats per bar"));
    QToolBar* bar = rig.frame.ToolBar();
    // A toolbar action has no accessible name of its own here; the name is asked of the button
    // that the bar made for it.
    QCOMPARE(name(bar->widgetForAction(bar->actions().first())), QString("Save"));
    QCOMPARE(name(bar->widgetForAction(bar->actions().last())), QString("About"));

    // Menu items are named without their shortcuts.
    QStringList names;
    for (QAction* menuAction : rig.frame.menuBar()->actions()) {
        QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(menuAction->menu());
        for (int i = 0; i < menu->childCount(); ++i) {
            const QString item = menu->child(i)->text(QAccessible::Name);
            QVERIFY2(!item.contains('\t'), qPrintable(item));
            names << item;
        }
    }
    // These names also lack the ampersands of the menu texts, and Undo has no step name because
    // nothing has been edited.
    QVERIFY2(names.contains("Open...") && names.contains("Save") && names.contains("Undo"),
             qPrintable(names.join("|")));
}

// The test class is declared in this source file, so the code that moc makes for it has to be
// included here as well.
QTEST_MAIN(EditingTest)
#include "EditingTest.moc"
