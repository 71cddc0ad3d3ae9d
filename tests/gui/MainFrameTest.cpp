/*
 * Drives the main window and the program's start-up through real widgets and events, then checks
 * what the controls, the document, the files on disk and the stored settings hold. Tests of the
 * window build a Rig; tests of start-up and sound output mostly build a CBrevantaApp from
 * StartOptions and wait in Started(). A dialog or message box blocks the call that opens it, so
 * its answer is set up before that call and fires from a timer while the box waits. init() empties
 * the settings before each test, and cleanup() drops answers that never ran. Drops and handed-over
 * files open only after the triggering call has returned, so those tests wait for the result.
 */
#include <sys/resource.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolTip>
#include <QWheelEvent>
#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "AboutDlg.h"
#include "AppSettings.h"
#include "BrevantaApp.h"
#include "BrevantaView.h"
#include "FluidSynthSink.h"
#include "FrameGeometry.h"
#include "GridScrollArea.h"
#include "GridWidget.h"
#include "GuiTestUtil.h"
#include "InstrumentPanel.h"
#include "MainFrame.h"
#include "MidiOutput.h"
#include "RecorderSink.h"
#include "SoundOutputDlg.h"
#include "TransportPanel.h"

using namespace brevanta;
using namespace brevanta::gui;
using namespace brevanta::gui::test;

namespace {

using Rig = WindowRig;

// Starts the program as main() does and waits until its sound output has opened or failed.
bool Started(CBrevantaApp& app) {
    // A failed InitInstance() ends this at once without waiting. The output opens while the event
    // loop runs, so the wait must process events; 20 s is its upper limit. A message box shown on
    // the way blocks here unless its answer was set up before the call.
    return app.InitInstance() && QTest::qWaitFor([&app] { return !app.OutputOpening(); }, 20000);
}

// Answers the next message box with this button and keeps its text.
void AnswerMessageBox(QMessageBox::StandardButton answer, QString* text = nullptr) {
    // This only arms a timer and returns, so it belongs before the call that opens the box. The
    // handler keeps the text pointer, not the string, so the caller's variable must live until the
    // box is answered or cleanup() drops the answer.
    WhenModal<QMessageBox>([answer, text](QMessageBox* box) {
        if (text) {
            *text = box->text();
        }
        // The box must offer the button asked for, since button() gives null for one it lacks. The
        // text is copied before the click because the click ends the box.
        box->button(answer)->click();
    });
}

// Chooses a file in an open file dialog as a user typing its name and pressing OK would.
// To open, selectFile alone is not enough: Qt's own dialog finds a file in another folder
// only once it has read that folder, on a thread of its own, and until then chooses nothing.
void ChooseFile(QFileDialog* dialog, const QString& file) {
    // Qt's own dialog gives its name field this object name. When no such field is found, or the
    // dialog is not asking for an existing file (as when saving), selectFile() is used instead.
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (name && dialog->fileMode() == QFileDialog::ExistingFile) {
        const QFileInfo info(file);
        // The folder is entered first and the bare name typed after it, so the name is looked up
        // in the folder now shown and does not depend on a listing that is still being read.
        dialog->setDirectory(info.absolutePath());
        name->setText(info.fileName());
    } else {
        dialog->selectFile(file);
    }
    // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call is
    // virtual, so the file dialog's own checks of the chosen name still run.
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog's own, as OK does
}

// Answers the next file dialog with this file, or cancels it when the file is empty.
void AnswerFileDialog(const QString& file, bool* shown = nullptr) {
    // The flag lets a test tell a dialog that was cancelled from one that never came. It is set
    // before the dialog closes, so it holds by the time the blocked caller goes on.
    WhenModal<QFileDialog>([file, shown](QFileDialog* dialog) {
        if (shown) {
            *shown = true;
        }
        if (file.isEmpty()) {
            dialog->reject();
            return;
        }
        ChooseFile(dialog, file);
    });
}

// The letter after a lone '&', lower case; none when the text has no mnemonic.
QChar Mnemonic(QString text) {
    // What follows a tab is shortcut text and is cut off first. A doubled '&' stands for a literal
    // one and is removed before the search, so "R&&D &Tools" becomes "RD &Tools" and gives 't',
    // not 'd'.
    text = text.section('\t', 0, 0).replace("&&", "");
    const qsizetype at = text.indexOf('&');
    // A '&' that ends the text has no letter after it. The bound check turns that case into a null
    // QChar, the same answer as for a text without a mnemonic.
    return at >= 0 && at + 1 < text.size() ? text[at + 1].toLower() : QChar();
}

// Sends a drag over a widget of the window and drops it there, as the window system does.
bool DropOn(QWidget* target, QMimeData* data, Qt::DropActions actions = Qt::CopyAction) {
    // The drag starts from the widget that really lies at the target's centre, found through the
    // window, and not from the target itself. A child covering that point would therefore get the
    // drop, as it would under a real pointer.
    QWidget* window = target->window();
    const QPoint at = target->mapTo(window, target->rect().center());
    QWidget* receiver = window->childAt(at);
    // The window's own drag handling serves every child that takes no drops itself.
    while (receiver && !receiver->acceptDrops()) {
        receiver = receiver->parentWidget();
    }
    // The climb ends in null when neither the child nor its parents take drops, or when no child
    // lies at the point. The window then gets the events, so its refusal can be seen as well.
    if (!receiver) {
        receiver = window;
    }
    const QPoint local = receiver->mapFrom(window, at);
    QDragEnterEvent enter(local, actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(receiver, &enter);
    // A refused enter event ends the drag, so no drop event is sent. That matches what a real drag
    // does and keeps a widget from being tested with a drop it would never get.
    if (!enter.isAccepted()) {
        return false;
    }
    // The answer must be a copy even when the event was accepted: after a move, the source of the
    // drag may remove its file. A drag offering only a move thus gives false here unless the
    // receiver answers with a copy, which was not offered.
    if (enter.dropAction() != Qt::CopyAction) {
        qWarning("a drop accepted as %d, not as a copy", int(enter.dropAction()));
        return false;
    }
    QDropEvent drop(QPointF(local), actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(receiver, &drop);
    return drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
}

// A test cannot go on without its input file, so a failed open or a short write ends the whole
// program through qFatal. An existing file is emptied first, and empty bytes leave an empty file
// behind.
void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        qFatal("could not write a test file");
    }
}

// The first bytes of a PNG picture: no pattern.
const QByteArray kPicture = QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// Answers every message box that shows until it is destroyed, keeping their texts and icons.
class MessageBoxAnswerer : public QObject {
  public:
    // Unlike AnswerMessageBox(), which serves one box, this polls every 20 ms for as long as it
    // lives. An unexpected second box is thus recorded and closed, where it would otherwise block
    // the test. It fits only boxes that have an OK button.
    MessageBoxAnswerer() {
        m_timer.callOnTimeout([this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // Text and icon are taken before the click closes the box, one of each per box, so
                // the same index in both lists belongs to the same box.
                texts << box->text();
                icons.push_back(box->icon());
                box->button(QMessageBox::Ok)->click();
            }
        });
        m_timer.start(20);
    }
    QStringList texts;
    std::vector<QMessageBox::Icon> icons;

  private:
    // As a member, the timer stops when the answerer is destroyed, so its callback cannot run on
    // lists that are gone.
    QTimer m_timer;
};

// Sends one whole drag of a file over the frame and drops it, as a file manager offers it:
// copy or move, with Shift held so that a move is what it proposes. Returns the actions the
// frame answered the three events with.
std::vector<Qt::DropAction> DragAndDrop(CMainFrame& frame, const QString& file) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    // The events go straight to the frame, not to the child under the pointer, so the point over
    // the grid is converted to the frame's coordinates. DropOn() is the helper that looks for the
    // receiving child.
    const QPoint at = frame.Grid().mapTo(&frame, QPoint(100, 100));
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    std::vector<Qt::DropAction> answers;
    QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::ShiftModifier);
    QDragMoveEvent move(at, offered, &data, Qt::LeftButton, Qt::ShiftModifier);
    QDropEvent drop(QPointF(at), offered, &data, Qt::LeftButton, Qt::ShiftModifier);
    // The three events share QDropEvent as their base, which lets one loop send them in the order
    // of a real drag. All of them are sent even if the first is refused, so the result has three
    // entries either way.
    for (QDropEvent* event : std::initializer_list<QDropEvent*>{&enter, &move, &drop}) {
        // The callers' checks mean something only if a move is proposed: a frame that merely
        // accepted the proposal would answer with a move. If Shift did not lead to that proposal,
        // the test would pass without proving anything, so it stops.
        if (event->proposedAction() != Qt::MoveAction) {
            qFatal("the drag does not propose a move");
        }
        QApplication::sendEvent(&frame, event);
        // A refused event is entered as IgnoreAction whatever drop action it carries, so a
        // comparison with three copies also proves that all three events were accepted.
        answers.push_back(event->isAccepted() ? event->dropAction() : Qt::IgnoreAction);
    }
    return answers;
}

// Separators appear as "-", which lets an expected list pin down their places. ItemTexts() would
// give their own text instead, which does not mark them as separators.
QStringList ActionTexts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        texts << (action->isSeparator() ? QString("-") : action->text());
    }
    return texts;
}

}  // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared
// here, not in the order of their definitions. A new test must be declared in this section to run
// at all. Each test builds its own window or application, so none relies on what an earlier one
// left behind.
class MainFrameTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    // Qt Test calls this after each test function and each data row, also after a failed check has
    // returned early. That matters because waiting answers refer to local variables of the test
    // that has just ended.
    void cleanup() { DropPendingAnswers(); }

    void startsWithTheNewPatternsValues();
    void selectorsAndSlidersMoveTheirPartners();
    void setDefaultRestoresInstrumentsAndVolumes();
    void tempoBoxFiltersWhatIsTyped();
    void tempoSliderShowsTheTimePerBeat();
    void refreshAfterOpeningShowsTheFilesValues();
    void transportButtonsReachTheView();
    void menusToolBarAndAccelerators();
    void aboutBoxShowsItsTextsAndClosesOnEscape();
    void windowSizeFollowsTheScreen();
    void titleStaysAfterOpenAndSave();
    void newDocumentKeepsThePattern();
    void closingAModifiedPatternAsks();
    void panelsAloneDoNotAskToSave();
    void failedSaveKeepsTheModifiedMark();
    void droppedFileOpens();
    void dropsOnEveryControlOpenAndTypeNothing();
    void foldersUrlsAndTextAreRefused();
    void openShowsTheDialogBeforeAsking();
    void saveAsAsksForANewNameAndRemembersIt();
    // A slot with the suffix _data is not a test of its own. It fills the table for the slot of
    // the same name, which then runs once per row with init() and cleanup() around each run.
    void anotherPatternAsksBeforeItReplacesAChangedOne_data();
    void anotherPatternAsksBeforeItReplacesAChangedOne();
    void handedOverFilesWaitTheirTurnAndAreBounded();
    void menusHaveUniqueMnemonicsAndTheToolBarStays();
    void gridScrollsWhenTheScreenIsSmall();
    void soundOutputDialogStoresEachChoice();
    void soundOutputLatencyIsReckonedAtTheRatePlayed();
    void droppedFileThatIsNoPatternIsRefusedAndKept();
    void startUpOpensTheFileNamedOnTheCommandLine();
    void startUpEndsWhenTheFileCannotBeOpened_data();
    void startUpEndsWhenTheFileCannotBeOpened();
    void startUpShowsSorryBeforeTheWindowAndRunsOn();
    void recorderNeverWritesOverThePatternAtStart_data();
    void recorderNeverWritesOverThePatternAtStart();
    void recorderFileIsNeverOpenedOrSavedOver();
    void recorderOnAFullDiskSaysSoOnce();
    void soundOutputChoiceIsKeptAndApplied();
    void soundOutputRefusesASoundfontThatCannotLoad();
    void badSoundfontInTheSettingsFallsBackOnce();
    void recentFilesKeepTheFourNewest();

  private:
    // The temporary folder lives as long as this object, so the paths put into the environment
    // stay valid through the whole run, and the folder goes away with the test object.
    PrivateSettings m_settings;
};

void MainFrameTest::initTestCase() {
    // The environment must point to the private folder before settings are first read or written.
    // If this fails, Qt Test runs none of the test functions, so the user's own settings are not
    // touched.
    QVERIFY(m_settings.Enter());
}

void MainFrameTest::init() {
    // Recent files, the sound choice and recovery copies would otherwise carry over from one test
    // or data row to the next. Several tests expect an empty recent list or no stored sound
    // choice.
    PrivateSettings::Clear();
}

void MainFrameTest::startsWithTheNewPatternsValues() {
    Rig rig;
    for (Side side : {Side::Upper, Side::Lower}) {
        for (int slot = 0; slot < kSlots; ++slot) {
            // The defaults are the even entries of the 16: slot 0 shows entry 0, slot 3 entry 6
            // and slot 7 entry 14. Later tests reckon their expected neighbours from this.
            QCOMPARE(rig.Selector(slot, side)->currentIndex(), 2 * slot);
            QCOMPARE(rig.Selector(slot, side)->count(), 16);
            QCOMPARE(rig.Slider(slot, side)->value(), 100);
            QCOMPARE(rig.Slider(slot, side)->maximum(), 100);
        }
    }
    QCOMPARE(rig.Selector(0, Side::Upper)->itemText(15), QString("Snare Drum 2"));
    QCOMPARE(rig.Transport().TempoSlider()->value(), 70);
    QCOMPARE(rig.Transport().TempoSlider()->minimum(), 1);
    QCOMPARE(rig.TempoBox()->text(), QString("70"));
    QCOMPARE(rig.Transport().PeriodBox()->text(), QString("128"));
    QVERIFY(!rig.Transport().PeriodBox()->isEnabled());
    QCOMPARE(rig.Transport().BeatsPerBarBox()->text(), QString("4"));
    QVERIFY(rig.Transport().BeatsPerBarBox()->isReadOnly());
    QVERIFY(!rig.doc.IsModified());

    // Each selector stands level with its lane: slot k beside row k + 1 and row k + 11.
    const QPoint gridOrigin = rig.frame.Grid().mapTo(&rig.frame, QPoint(0, 0));
    for (int slot = 0; slot < kSlots; ++slot) {
        for (auto [side, row] : {std::pair{Side::Upper, slot + 1}, {Side::Lower, slot + 11}}) {
            const QComboBox* selector = rig.Selector(slot, side);
            const int centre = selector->mapTo(&rig.frame, QPoint(0, selector->height() / 2)).y();
            // The upper slots 0 to 7 stand beside rows 1 to 8 and the lower ones beside rows 11 to
            // 18, so lower slot 7 is checked at kCell * 18 - 12 below the grid's top. Halving a
            // selector's height may round, hence the tolerance of one pixel.
            QVERIFY2(std::abs(centre - (gridOrigin.y() + kCell * row - 12)) <= 1,
                     qPrintable(QString("slot %1 row %2").arg(slot).arg(row)));
        }
    }
}

void MainFrameTest::selectorsAndSlidersMoveTheirPartners() {
    Rig rig;
    // "Snare Drum 2" is the last entry; End picks it as a user would.
    rig.Selector(3, Side::Lower)->setFocus();
    // Keys and not setCurrentIndex() make the change, so the path a user's choice takes is tested.
    // The lower selector is changed and the upper one read, which shows that the partner follows.
    QTest::keyClick(rig.Selector(3, Side::Lower), Qt::Key_End);
    QCOMPARE(rig.Selector(3, Side::Upper)->currentText(), QString("Snare Drum 2"));
    QCOMPARE(rig.doc.m_instruments[3], 15);
    rig.Selector(7, Side::Lower)->setFocus();
    // Slot 7 starts at entry 14, so one step up gives 13 in its partner and in the document.
    QTest::keyClick(rig.Selector(7, Side::Lower), Qt::Key_Up);
    QCOMPARE(rig.Selector(7, Side::Upper)->currentIndex(), 13);
    QCOMPARE(rig.doc.m_instruments[7], 13);
    // The six slots left alone must keep their defaults on both sides, which would show a change
    // that reached the wrong slot.
    for (int slot : {0, 1, 2, 4, 5, 6}) {
        QCOMPARE(rig.Selector(slot, Side::Upper)->currentIndex(), 2 * slot);
        QCOMPARE(rig.Selector(slot, Side::Lower)->currentIndex(), 2 * slot);
    }

    rig.Slider(2, Side::Upper)->setValue(50);  // a drag step
    QCOMPARE(rig.Slider(2, Side::Lower)->value(), 50);
    // The document holds volumes on another scale than the slider: position 50 is stored as 63.0.
    // The test that opens panel-values.beat checks the way back, from a stored 63 to position 50.
    QCOMPARE(rig.doc.m_volumes[2], 63.0);
    rig.Slider(2, Side::Lower)->setFocus();
    QTest::keyClick(rig.Slider(2, Side::Lower), Qt::Key_Home);
    QCOMPARE(rig.Slider(2, Side::Upper)->value(), 0);
    QCOMPARE(rig.doc.m_volumes[2], 0.0);
    QCOMPARE(rig.Slider(1, Side::Upper)->value(), 100);
    // Instruments and volumes have changed by now, yet the document must not count as modified,
    // because only a modified document brings up the question about saving.
    QVERIFY(!rig.doc.IsModified());
}

void MainFrameTest::setDefaultRestoresInstrumentsAndVolumes() {
    Rig rig;
    rig.Selector(4, Side::Upper)->setFocus();
    // Home picks entry 0, which differs from slot 4's default of 8. The volume of slot 6 is moved
    // as well, so the button has something to restore on both kinds of control.
    QTest::keyClick(rig.Selector(4, Side::Upper), Qt::Key_Home);
    rig.Slider(6, Side::Lower)->setValue(10);
    rig.Transport().TempoSlider()->setValue(33);
    QTest::mouseClick(rig.Instruments().SetDefaultButton(), Qt::LeftButton);

    const QStringList names = {"Bass Drum1", "Crash Cymbal 1", "High Tom 1",    "Low Tom 1",
                               "Mid Tom 1",  "Open Hi-Hat 1",  "Ride Cymbal 1", "Snare Drum 1"};
    for (Side side : {Side::Upper, Side::Lower}) {
        for (int slot = 0; slot < kSlots; ++slot) {
            QCOMPARE(rig.Selector(slot, side)->currentText(), names[slot]);
            QCOMPARE(rig.Slider(slot, side)->value(), 100);
        }
    }
    QCOMPARE(rig.doc.m_instruments, kDefaultInstruments);
    QCOMPARE(rig.doc.m_volumes, kDefaultVolumes);
    // Set Default restores instruments and volumes only. The tempo was moved to 33 beforehand to
    // prove that it stays where the user put it.
    QCOMPARE(rig.doc.m_tempo, 33);
    QVERIFY(!rig.doc.IsModified());
}

void MainFrameTest::tempoBoxFiltersWhatIsTyped() {
    struct Case {
        QString start;  // typed into an emptied box first
        QString keys;   // then typed at the caret (at the start when home is set)
        bool home;
        QString shown;
        int tempo;
    };
    // The text after each key is cut back until it is a tempo of at most 100. Typing 5 after "70"
    // gives 705, cut to 70; typing 1 before "70" gives 170, cut to 17; typing 0 after "10" gives
    // 100, which stays.
    const std::vector<Case> typed = {
        {"7", "a", false, "7", 7},      {"70", "5", false, "70", 70}, {"70", "1", true, "17", 17},
        {"7", "5", true, "57", 57},  // nothing to cut, and still the caret goes to the end
        {"10", "0", false, "100", 100}, {"10", "1", false, "10", 10},
    };
    for (const Case& c : typed) {
        Rig rig;
        rig.ReplaceTempoText(c.start);
        if (c.home) {
            rig.TempoBox()->setCursorPosition(0);
        }
        // This guards the setup: the key must go in at the start or at the end as the case says,
        // or the expected text would be reached by another path or missed.
        QCOMPARE(rig.TempoBox()->cursorPosition(), c.home ? 0 : c.start.size());
        rig.TypeInTempoBox(c.keys);
        QCOMPARE(rig.TempoBox()->text(), c.shown);
        // The caret must stand at the end after the key, also when the key went in at the front.
        // Box, document and slider are then compared with one number, since the filtered text is
        // what reaches the other two.
        QCOMPARE(rig.TempoBox()->cursorPosition(), c.shown.size());
        QCOMPARE(rig.doc.m_tempo, c.tempo);
        QCOMPARE(rig.Transport().TempoSlider()->value(), c.tempo);
    }

    // Text put in at once goes through the same filter. "1e3" and "1.5" end at the first character
    // that is no digit, "-5" and " 5" have no digit in front and give 1, and "101" is cut to 10.
    // The 5000 nines show that a number far beyond an int still ends up as 99.
    const std::vector<std::pair<QString, QString>> replaced = {
        {"1e3", "1"},
        {"1.5", "1"},
        {"-5", "1"},
        {" 5", "1"},
        {"100", "100"},
        {"101", "10"},
        {QString(5000, '9'), "99"},
    };
    for (const auto& [text, shown] : replaced) {
        Rig rig;
        rig.ReplaceTempoText(text);
        QCOMPARE(rig.TempoBox()->text(), shown);
        QCOMPARE(rig.TempoBox()->cursorPosition(), shown.size());
        QCOMPARE(rig.doc.m_tempo, shown.toInt());
        // The time shown must belong to the filtered tempo, not to the raw text. For "101" that is
        // StepPeriodMs(10).
        QCOMPARE(rig.Transport().PeriodBox()->text(), QString::number(StepPeriodMs(shown.toInt())));
        QVERIFY(!rig.doc.IsModified());
    }
}

void MainFrameTest::tempoSliderShowsTheTimePerBeat() {
    Rig rig;
    // The time falls as the tempo rises, and not in proportion: 1 gives 5679, 20 gives 2000, 70
    // gives 128 and 100 gives 24. The order counts, because the key press after the loop starts
    // from the last tempo.
    const std::vector<std::pair<int, QString>> cases = {
        {70, "128"}, {20, "2000"}, {1, "5679"}, {100, "24"}};
    for (const auto& [tempo, period] : cases) {
        rig.Transport().TempoSlider()->setValue(tempo);
        QCOMPARE(rig.Transport().PeriodBox()->text(), period);
        QCOMPARE(rig.TempoBox()->text(), QString::number(tempo));
        QCOMPARE(rig.doc.m_tempo, tempo);
    }
    rig.Transport().TempoSlider()->setFocus();
    // The loop left the slider at 100, so one step to the left must give 99 in the box.
    QTest::keyClick(rig.Transport().TempoSlider(), Qt::Key_Left);
    QCOMPARE(rig.TempoBox()->text(), QString("99"));
    QVERIFY(!rig.doc.IsModified());
}

void MainFrameTest::refreshAfterOpeningShowsTheFilesValues() {
    Rig rig;
    // The file holds values the controls cannot show as they are. The test separates those that
    // the controls correct in the document, such as the tempo, from those that must survive the
    // display unchanged, such as the unknown instrument.
    QVERIFY(rig.frame.OpenDocumentFile(DataPath("panel-values.beat")));
    // Tempo 150: the box's filter leaves 15.
    QCOMPARE(rig.TempoBox()->text(), QString("15"));
    QCOMPARE(rig.Transport().TempoSlider()->value(), 15);
    QCOMPARE(rig.doc.m_tempo, 15);
    QCOMPARE(rig.Transport().BeatsPerBarBox()->text(), QString("5"));
    // Volume 63 at 50, and still 63; an unknown instrument shows nothing and is kept.
    QCOMPARE(rig.Slider(2, Side::Upper)->value(), 50);
    QCOMPARE(rig.Slider(2, Side::Lower)->value(), 50);
    QCOMPARE(rig.doc.m_volumes[2], 63.0);
    QCOMPARE(rig.Selector(3, Side::Upper)->currentIndex(), -1);
    QCOMPARE(rig.Selector(3, Side::Lower)->currentText(), QString());
    QCOMPARE(rig.doc.m_instruments[3], 99);
    QCOMPARE(rig.Selector(0, Side::Lower)->currentText(), QString("Snare Drum 2"));
    // The tempo went from 150 to 15 while the controls were filled. That correction must not mark
    // the pattern as changed, or merely opening a file would lead to a question about saving.
    QVERIFY(!rig.doc.IsModified());

    // A second file is opened over the first, so values of the first that were not replaced would
    // show up: beats per bar must go from 5 back to 4, and slot 3 from an unknown instrument to
    // entry 6. The stored tempo of 0 is raised to 1, the slider's minimum.
    QVERIFY(rig.frame.OpenDocumentFile(DataPath("tempo-zero.beat")));
    QCOMPARE(rig.doc.m_tempo, 1);
    QCOMPARE(rig.TempoBox()->text(), QString("1"));
    QCOMPARE(rig.Transport().PeriodBox()->text(), QString("5679"));
    QCOMPARE(rig.Transport().BeatsPerBarBox()->text(), QString("4"));
    QCOMPARE(rig.Selector(3, Side::Upper)->currentIndex(), 6);
}

void MainFrameTest::transportButtonsReachTheView() {
    Rig rig;
    CBrevantaView& view = rig.frame.Grid().View();
    QTest::mouseClick(rig.Transport().Button(kCmdMoreBeats), Qt::LeftButton);
    QCOMPARE(rig.Transport().BeatsPerBarBox()->text(), QString("5"));
    QCOMPARE(rig.doc.m_beatsPerBar, 5);
    QTest::mouseClick(rig.Transport().Button(kCmdFewerBeats), Qt::LeftButton);
    QCOMPARE(rig.Transport().BeatsPerBarBox()->text(), QString("4"));

    // The box is set in the document and not by a click, since a click on the grid sends a note of
    // its own and the check of the recorder file would then say nothing about playback.
    rig.doc.Box(1, 1) = 1;
    QTest::mouseClick(rig.Transport().Button(kCmdPlay), Qt::LeftButton);
    QVERIFY(view.m_playing);
    // Column 2 is the first sign that column 1, which holds the only box, has been played.
    // Stopping earlier could leave the recorder file without its note. The wait allows 2 s for it.
    QTRY_VERIFY_WITH_TIMEOUT(view.m_playColumn >= 2, 2000);
    QTest::mouseClick(rig.Transport().Button(kCmdPause), Qt::LeftButton);
    QVERIFY(view.m_paused);
    QTest::mouseClick(rig.Transport().Button(kCmdStop), Qt::LeftButton);
    QVERIFY(!view.m_playing);
    // Stop also takes the position back to column 0, which Pause does not get checked for here.
    QCOMPARE(view.m_playColumn, 0);
    QFile notes(rig.dir.filePath("notes.txt"));
    QVERIFY(notes.open(QIODevice::ReadOnly));
    QVERIFY(notes.readAll().contains(" 153 36 126"));

    QTest::mouseClick(rig.Transport().Button(kCmdClearAll), Qt::LeftButton);
    // The boxes are empty as soon as the click returns, so Clear All works directly and needs no
    // answer set up for it.
    QCOMPARE(rig.doc.Box(1, 1), 0);
}

void MainFrameTest::menusToolBarAndAccelerators() {
    Rig rig;
    QStringList titles;
    for (const QAction* action : rig.frame.menuBar()->actions()) {
        titles << action->text();
    }
    QCOMPARE(titles, QStringList({"&File", "&Edit", "&Options", "&Help"}));
    const QList<QAction*> menus = rig.frame.menuBar()->actions();
    // The second separator closes the recent files, none yet.
    QCOMPARE(ActionTexts(menus[0]->menu()),
             QStringList({"&Open...", "&Save", "Save &As...", "&Export Audio...", "Export &MIDI...",
                          "-", "-", "E&xit"}));
    QCOMPARE(ActionTexts(menus[1]->menu()), QStringList({"&Undo", "&Redo"}));
    QCOMPARE(ActionTexts(menus[2]->menu()), QStringList({"&Sound Output...", "Sy&nc..."}));
    QCOMPARE(ActionTexts(menus[3]->menu()), QStringList({"&About Brevanta"}));
    QCOMPARE(menus[0]->menu()->actions()[0]->shortcut(), QKeySequence("Ctrl+O"));
    QCOMPARE(menus[0]->menu()->actions()[1]->shortcut(), QKeySequence("Ctrl+S"));

    QToolBar* bar = rig.frame.ToolBar();
    QVERIFY(!bar->isMovable());
    QCOMPARE(bar->actions().size(), 3);  // Save, a separator, About
    QVERIFY(bar->actions()[1]->isSeparator());
    // The help event is sent directly, so the test need not hover and wait for a tool tip. Both
    // real buttons are tried, and the separator between them is left out.
    for (QAction* action : {bar->actions().first(), bar->actions().last()}) {
        QWidget* button = bar->widgetForAction(action);
        QHelpEvent tip(QEvent::ToolTip, QPoint(4, 4), button->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(button, &tip);
        QVERIFY(!QToolTip::isVisible());
    }
    QCOMPARE(rig.frame.findChild<QStatusBar*>(), nullptr);
    QCOMPARE(rig.frame.windowTitle(), QString("Brevanta"));
    QVERIFY(!(rig.frame.windowFlags() & Qt::WindowMaximizeButtonHint));

    // Ctrl+P opens the print dialog; Ctrl+Z and Ctrl+V leave the pattern alone.
    bool printDialog = false;
    // The print dialog blocks the key press that opens it, so its answer has to be waiting before
    // that. The flag is what proves that the dialog came.
    WhenModal<QDialog>([&](QDialog* dialog) {
        printDialog = true;
        dialog->reject();
    });
    rig.frame.Grid().setFocus();
    QTest::keyClick(&rig.frame, Qt::Key_P, Qt::ControlModifier);
    QVERIFY(printDialog);
    // The box is written straight into the document, so the value 1 can be lost only through what
    // the two shortcuts do.
    rig.doc.Box(2, 2) = 1;
    QTest::keyClick(&rig.frame, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(&rig.frame, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(rig.doc.Box(2, 2), 1);
}

void MainFrameTest::aboutBoxShowsItsTextsAndClosesOnEscape() {
    Rig rig;
    QStringList texts;
    QString title;
    bool closed = false;
    // Checks inside the handler return only from the handler, not from the test. WhenModal() then
    // hides a dialog whose check has failed, so the click below can return and the test does not
    // hang.
    WhenModal<CAboutDlg>([&](CAboutDlg* dialog) {
        title = dialog->windowTitle();
        for (const QLabel* label : dialog->findChildren<QLabel*>()) {
            texts << label->text();
        }
        QCOMPARE(dialog->OkayButton()->text(), QString("Okay"));
        QVERIFY(dialog->OkayButton()->isDefault());
        QTest::keyClick(dialog, Qt::Key_Escape);
        // Whether Escape worked is recorded while the dialog can still be looked at. Once the
        // click below has returned, only the copied title, texts and flag are used.
        closed = !dialog->isVisible();
    });
    QTest::mouseClick(rig.frame.ToolBar()->widgetForAction(rig.frame.ToolBar()->actions().last()),
                      Qt::LeftButton);
    QCOMPARE(title, QString("About Brevanta"));
    QCOMPARE(texts, QStringList({"Hi.Thanks for using this drum application.",
                                 "Please read the Read Me text file.", "Have fun . :) "}));
    QVERIFY(closed);
}

void MainFrameTest::windowSizeFollowsTheScreen() {
    Rig rig;
    struct Case {
        QSize screen;
        QRect available;
        QRect frame;  // empty: inside the available area, at least the formula's size
    };
    // The second case has a bar of 27 pixels at the top, yet expects the same frame: it starts at
    // 31 and ends before 962, so it lies inside the available area already. On 800 by 600 the
    // frame is cut to the whole screen.
    const std::vector<Case> cases = {
        {{1920, 1080}, {0, 0, 1920, 1080}, {262, 31, 1441, 931}},
        {{1920, 1080}, {0, 27, 1920, 1053}, {262, 31, 1441, 931}},
        {{800, 600}, {0, 0, 800, 600}, {0, 0, 800, 600}},
        {{1366, 768}, {0, 0, 1366, 740}, {}},
        {{1280, 1024}, {0, 0, 1280, 1024}, {}},
    };
    for (const Case& c : cases) {
        rig.frame.PlaceOnScreen(c.screen, c.available);
        const QRect frame = rig.frame.frameGeometry();
        if (!c.frame.isEmpty()) {
            QCOMPARE(frame, c.frame);
        } else {
            QVERIFY(c.available.contains(frame));
            const FrameGeometry formula = MainFrameGeometry(c.screen.width(), c.screen.height());
            QVERIFY(frame.width() >= formula.width);
            // The width must reach the formula's value in full, while the height may be limited by
            // the available area. With 740 of 768 pixels free, a formula height above 740 is
            // satisfied by 740.
            QVERIFY(frame.height() >= std::min(formula.height, c.available.height()));
        }
        // Equal minimum and maximum sizes fix the window at the size just computed. They must be
        // renewed with each placement, or the limits of the previous case would hold the window
        // back.
        QCOMPARE(rig.frame.minimumSize(), rig.frame.size());
        QCOMPARE(rig.frame.maximumSize(), rig.frame.size());
    }
}

void MainFrameTest::titleStaysAfterOpenAndSave() {
    Rig rig;
    QVERIFY(rig.frame.OpenDocumentFile(DataPath("grid-sample.beat")));
    QCOMPARE(rig.frame.windowTitle(), QString("Brevanta"));
    rig.doc.Box(3, 3) = 1;
    rig.doc.SetModifiedFlag();
    const QString copy = rig.dir.filePath("copy.beat");
    // A successful save does three things that are checked here: it clears the modified mark,
    // writes the file and makes the copy the document's path. The title must show none of that.
    QVERIFY(rig.frame.DoSave(copy));
    QVERIFY(!rig.doc.IsModified());
    QVERIFY(QFile::exists(copy));
    QCOMPARE(rig.frame.windowTitle(), QString("Brevanta"));
    QCOMPARE(QString::fromStdString(rig.doc.GetPathName()), copy);
}

void MainFrameTest::newDocumentKeepsThePattern() {
    Rig rig;
    QVERIFY(rig.frame.OpenDocumentFile(DataPath("grid-sample.beat")));
    const BoxGrid boxes = rig.doc.m_boxes;
    rig.doc.SetModifiedFlag();
    QString question;
    // Answering No drops the question without a save. New then clears the modified mark and the
    // path but leaves the boxes as they are, so the grid is compared with a copy taken beforehand.
    AnswerMessageBox(QMessageBox::No, &question);
    QTest::keyClick(&rig.frame, Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(question, QString("Save changes to grid-sample.beat?"));
    QVERIFY(rig.doc.m_boxes == boxes);
    QVERIFY(!rig.doc.IsModified());
    QVERIFY(rig.doc.GetPathName().empty());
}

void MainFrameTest::closingAModifiedPatternAsks() {
    Rig rig;
    rig.doc.Box(1, 1) = 1;
    rig.doc.SetModifiedFlag();
    QString question;
    AnswerMessageBox(QMessageBox::Cancel, &question);
    QVERIFY(!rig.frame.close());
    QCOMPARE(question, QString("Save changes to Untitled?"));
    QVERIFY(rig.frame.isVisible());
    QVERIFY(rig.doc.IsModified());
    QCOMPARE(rig.doc.Box(1, 1), 1);

    // Cancel in the Save As dialog that Yes brings keeps the window too.
    AnswerMessageBox(QMessageBox::Yes);
    // The Save As dialog opens while close() is still running, so its rejection has to be
    // scheduled first. The delay of 300 ms gives the answer above time to press Yes, since that
    // one looks for its box every 5 ms.
    QTimer::singleShot(300, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialog->reject();
        }
    });
    QVERIFY(!rig.frame.close());
    QVERIFY(rig.doc.IsModified());

    // The two cancelled attempts left the pattern modified, so the question comes a third time.
    // Only No lets the window close without a file being written.
    AnswerMessageBox(QMessageBox::No);
    QVERIFY(rig.frame.close());
}

// No answer is set up in this test, so a question about saving would keep close() from returning.
// Volume, instrument and tempo are each changed once, to show that none of them marks the pattern.
void MainFrameTest::panelsAloneDoNotAskToSave() {
    Rig rig;
    rig.Slider(1, Side::Upper)->setValue(20);
    rig.Selector(1, Side::Upper)->setFocus();
    QTest::keyClick(rig.Selector(1, Side::Upper), Qt::Key_Down);
    rig.Transport().TempoSlider()->setValue(40);
    QVERIFY(!rig.doc.IsModified());
    QVERIFY(rig.frame.close());  // no question came
}

void MainFrameTest::failedSaveKeepsTheModifiedMark() {
    Rig rig;
    rig.doc.Box(1, 1) = 1;
    rig.doc.SetModifiedFlag();
    QString message;
    AnswerMessageBox(QMessageBox::Ok, &message);
    // The folder does not exist, so the file cannot be created. The document must then look as if
    // no save had been tried: still modified and without a path, so that the changes can be saved
    // elsewhere and closing still asks.
    QVERIFY(!rig.frame.DoSave(rig.dir.filePath("missing-folder/pattern.beat")));
    QVERIFY(!message.isEmpty());
    QVERIFY(rig.doc.IsModified());
    QVERIFY(rig.doc.GetPathName().empty());
    AnswerMessageBox(QMessageBox::No);
    QVERIFY(rig.frame.close());
}

void MainFrameTest::droppedFileOpens() {
    Rig rig;
    // Offered as a copy or a move, the drop is taken as a copy: the file stays where it was.
    const std::vector<Qt::DropAction> answers =
        DragAndDrop(rig.frame, DataPath("panel-values.beat"));
    QCOMPARE(answers, std::vector<Qt::DropAction>(3, Qt::CopyAction));
    // The drop only announces the file, and the window opens it after the event has been answered.
    // The wait lets the event loop run until the tempo of the new pattern is shown.
    QTRY_COMPARE(rig.TempoBox()->text(), QString("15"));
    QCOMPARE(QString::fromStdString(rig.doc.GetPathName()), DataPath("panel-values.beat"));
    QCOMPARE(rig.frame.windowTitle(), QString("Brevanta"));
    QVERIFY(QFile::exists(DataPath("panel-values.beat")));
}

void MainFrameTest::droppedFileThatIsNoPatternIsRefusedAndKept() {
    Rig rig;
    const QString pattern = rig.dir.filePath("song.beat");
    QVERIFY(QFile::copy(DataPath("panel-values.beat"), pattern));
    QVERIFY(rig.frame.OpenDocumentFile(pattern));
    const QString picture = rig.dir.filePath("picture.png");
    WriteBytes(picture, kPicture);
    QString message;
    AnswerMessageBox(QMessageBox::Ok, &message);
    // The frame accepts the drop although the file is a picture, because the content is looked at
    // only when the file is opened. The refusal therefore comes as a message box and not as a
    // refused drag.
    QCOMPARE(DragAndDrop(rig.frame, picture), std::vector<Qt::DropAction>(3, Qt::CopyAction));
    QTRY_VERIFY(!message.isEmpty());
    QCOMPARE(message,
             "Cannot open \"" + picture + "\": it is not a pattern file (it holds binary data).");
    // Not opened, not remembered, and the next Save goes to the pattern, not the picture.
    QCOMPARE(QString::fromStdString(rig.doc.GetPathName()), pattern);
    QCOMPARE(rig.settings.RecentFiles(), QStringList{QFileInfo(pattern).absoluteFilePath()});
    rig.doc.Box(2, 2) = 1;
    rig.doc.SetModifiedFlag();
    // The action is found by its object name, not by its text, and saves without a dialog because
    // the pattern already has a path. That path must still be the pattern's, which the bytes of
    // both files then confirm.
    rig.frame.findChild<QAction*>("save")->trigger();
    QVERIFY(!rig.doc.IsModified());
    QCOMPARE(Contents(picture), kPicture);
    QVERIFY(Contents(pattern).contains("<Selected Boxes>"));
}

void MainFrameTest::dropsOnEveryControlOpenAndTypeNothing() {
    Rig rig;
    // A line edit takes dropped text by itself, so the tempo and beats-per-bar boxes are the ones
    // most likely to catch a drop before the window does. The other targets cover the grid, both
    // panels and controls that lie inside them.
    const std::vector<std::pair<const char*, QWidget*>> targets = {
        {"grid", &rig.frame.Grid()},
        {"instrument panel", &rig.Instruments()},
        {"transport panel", &rig.Transport()},
        {"tempo box", rig.TempoBox()},
        {"beats-per-bar box", rig.Transport().BeatsPerBarBox()},
        {"selector", rig.Selector(5, Side::Lower)},
        {"Set Default", rig.Instruments().SetDefaultButton()},
    };
    for (const auto& [name, target] : targets) {
        QVERIFY(rig.frame.OpenDocumentFile(DataPath("grid-sample.beat")));
        const QString tempo = rig.TempoBox()->text();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(DataPath("panel-values.beat"))});
        // The drag carries the path as text besides the URL. Without the text, a box that handled
        // the drop itself would have nothing to type and the test would miss it.
        data.setText(DataPath("panel-values.beat"));
        QVERIFY2(DropOn(target, &data), name);
        // Nothing typed: the box still shows the old pattern's tempo until the open.
        QCOMPARE(rig.TempoBox()->text(), tempo);
        QTRY_COMPARE(QString::fromStdString(rig.doc.GetPathName()), DataPath("panel-values.beat"));
        QCOMPARE(rig.TempoBox()->text(), QString("15"));
        QCOMPARE(rig.Transport().BeatsPerBarBox()->text(), QString("5"));
    }
}

void MainFrameTest::foldersUrlsAndTextAreRefused() {
    Rig rig;
    QTemporaryDir folder;
    const auto urls = [](const QList<QUrl>& list) {
        auto data = std::make_unique<QMimeData>();
        data->setUrls(list);
        return data;
    };
    // QMimeData cannot be copied, so each drag is held by pointer and lent to DropOn() for both
    // targets.
    std::vector<std::pair<const char*, std::unique_ptr<QMimeData>>> drops;
    drops.emplace_back("folder", urls({QUrl::fromLocalFile(folder.path())}));
    drops.emplace_back("web address", urls({QUrl("https://example.com/groove.beat")}));
    drops.emplace_back("missing file", urls({QUrl::fromLocalFile(DataPath("no-such.beat"))}));
    drops.emplace_back("text", std::make_unique<QMimeData>());
    drops.back().second->setText(DataPath("panel-values.beat"));
    for (auto& [name, data] : drops) {
        for (QWidget* target :
             {static_cast<QWidget*>(rig.TempoBox()), static_cast<QWidget*>(&rig.frame.Grid())}) {
            QVERIFY2(!DropOn(target, data.get()), name);
        }
    }
    // A drag that may only be moved is no drag to open.
    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(DataPath("panel-values.beat"))});
    QVERIFY(!DropOn(&rig.frame.Grid(), &file, Qt::MoveAction));
    // Opening happens after the drop has returned, so checking at once could pass too early. The
    // short wait lets an opening that was started by mistake show itself before the values are
    // compared.
    QTest::qWait(50);
    QCOMPARE(rig.TempoBox()->text(), QString("70"));
    QVERIFY(rig.doc.GetPathName().empty());
}

void MainFrameTest::openShowsTheDialogBeforeAsking() {
    Rig rig;
    QAction* open = rig.MenuItem("&File", "&Open...");
    rig.doc.Box(4, 4) = 1;
    rig.doc.SetModifiedFlag();

    // Cancelled: no question, nothing saved, nothing changed.
    bool dialogShown = false;
    AnswerFileDialog({}, &dialogShown);
    // trigger() returns only after the dialog has closed. No message box answer is set up here, so
    // a question about saving at this point would leave the test waiting.
    open->trigger();
    QVERIFY(dialogShown);
    QVERIFY(rig.doc.IsModified());
    QCOMPARE(rig.doc.Box(4, 4), 1);
    QVERIFY(rig.doc.GetPathName().empty());

    // Chosen: now the question, and No opens the file.
    QString question;
    // The order is checked from inside the file dialog: the question must still be empty while the
    // dialog is open. Its answer is armed here, and choosing the file comes last because that
    // closes the dialog and lets the question appear.
    WhenModal<QFileDialog>([&question](QFileDialog* dialog) {
        QVERIFY(question.isEmpty());
        AnswerMessageBox(QMessageBox::No, &question);
        ChooseFile(dialog, DataPath("panel-values.beat"));
    });
    open->trigger();
    QCOMPARE(question, QString("Save changes to Untitled?"));
    QCOMPARE(QString::fromStdString(rig.doc.GetPathName()), DataPath("panel-values.beat"));
    QCOMPARE(rig.TempoBox()->text(), QString("15"));
}

void MainFrameTest::saveAsAsksForANewNameAndRemembersIt() {
    Rig rig;
    const QString first = rig.dir.filePath("first.beat");
    const QString second = rig.dir.filePath("second.beat");
    // The first name is given without a dialog, so the pattern already has a path. Save As must
    // ask all the same, where a plain Save would write to that path.
    QVERIFY(rig.frame.DoSave(first));
    rig.doc.Box(5, 5) = 1;
    rig.doc.SetModifiedFlag();

    bool dialogShown = false;
    AnswerFileDialog(second, &dialogShown);
    rig.MenuItem("&File", "Save &As...")->trigger();
    QVERIFY(dialogShown);
    QCOMPARE(QString::fromStdString(rig.doc.GetPathName()), second);
    QVERIFY(!rig.doc.IsModified());
    QVERIFY(QFile::exists(second));
    // Reading the file into a second document shows that the changed box reached the disk, which
    // the first document alone could not prove.
    CBrevantaDoc reread;
    QVERIFY(reread.OnOpenDocument(second.toStdString()).ok);
    QCOMPARE(reread.Box(5, 5), 1);
    // The newest name comes first, so the order shows that Save As added the second name and kept
    // the first.
    QCOMPARE(rig.settings.RecentFiles().value(0), second);
    QCOMPARE(rig.settings.RecentFiles().value(1), first);

    // Cancelled: the pattern keeps its name.
    AnswerFileDialog({});
    rig.MenuItem("&File", "Save &As...")->trigger();
    QCOMPARE(QString::fromStdString(rig.doc.GetPathName()), second);
}

// A pattern dropped on the window or handed over by a second start replaces a changed one only
// after the question: Cancel keeps the changes, No opens the file.
void MainFrameTest::anotherPatternAsksBeforeItReplacesAChangedOne_data() {
    // Both ways of handing over a file must follow the same rules, so one test body runs for each,
    // and the flag only selects how the file is offered.
    QTest::addColumn<bool>("dropped");  // else handed over by a second start
    QTest::newRow("dropped") << true;
    QTest::newRow("second start") << false;
}

void MainFrameTest::anotherPatternAsksBeforeItReplacesAChangedOne() {
    QFETCH(bool, dropped);
    Rig rig;
    rig.doc.Box(2, 3) = 1;
    rig.doc.SetModifiedFlag();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(DataPath("panel-values.beat"))});
    // A drop asks wherever it lands: first on the tempo box, then on the grid.
    const auto offer = [&](QWidget* target) {
        if (dropped) {
            QVERIFY(DropOn(target, &data));
        } else {
            rig.frame.OpenFromShell(DataPath("panel-values.beat"));
        }
    };
    QString question;
    AnswerMessageBox(QMessageBox::Cancel, &question);
    offer(rig.TempoBox());
    QTRY_COMPARE(question, QString("Save changes to Untitled?"));
    // The box has just been answered with Cancel, and the code that asked still has to finish.
    // Waiting a little makes the following checks see the final state and not one from the middle
    // of the refusal.
    QTest::qWait(50);
    QVERIFY(rig.doc.IsModified());
    QCOMPARE(rig.doc.Box(2, 3), 1);
    QVERIFY(rig.doc.GetPathName().empty());
    QCOMPARE(rig.TempoBox()->text(), QString("70"));

    AnswerMessageBox(QMessageBox::No);
    offer(&rig.frame.Grid());
    QTRY_COMPARE(QString::fromStdString(rig.doc.GetPathName()), DataPath("panel-values.beat"));
    QVERIFY(!rig.doc.IsModified());

    // A second start without a file only brings the window forward.
    rig.frame.showMinimized();
    // An empty name means there is nothing to open. The window must come back from its minimised
    // state while the pattern opened before stays in place.
    rig.frame.OpenFromShell(QString());
    QTRY_VERIFY(!rig.frame.isMinimized());
    QCOMPARE(QString::fromStdString(rig.doc.GetPathName()), DataPath("panel-values.beat"));
}

void MainFrameTest::handedOverFilesWaitTheirTurnAndAreBounded() {
    Rig rig;
    rig.doc.Box(6, 6) = 1;
    rig.doc.SetModifiedFlag();
    QStringList files;
    // Nine copies are made because eight can wait at once: the first eight fill the queue and the
    // ninth is there to be refused.
    for (int i = 0; i < 9; ++i) {
        files << rig.dir.filePath(QString("p%1.beat").arg(i));
        QVERIFY(QFile::copy(DataPath("panel-values.beat"), files.back()));
    }
    // A selection of files handed over one start each while a dialog is open.
    QString refusal;
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        for (int i = 0; i < 8; ++i) {
            QVERIFY(rig.frame.OpenFromShell(files[i].toStdString()));
        }
        // A file that is already waiting is accepted again without taking another place. Eight
        // still wait afterwards, so only the ninth name below meets the limit.
        QVERIFY(rig.frame.OpenFromShell(files[3].toStdString()));  // waits once
        QVERIFY(!rig.frame.OpenFromShell(files[8].toStdString(), &refusal));
        dialog->reject();
    });
    QString question;
    QString waiting;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        question = box->text();
        waiting = box->informativeText();
        box->button(QMessageBox::No)->click();
    });
    // This returns after the handler has rejected the dialog. The queue is worked off only then,
    // which is why the question is awaited below and not compared at once.
    rig.frame.OnFileOpen();
    QCOMPARE(refusal, QString("8 patterns are waiting to open already"));
    QTRY_COMPARE(question, QString("Save changes to Untitled?"));
    // Eight files waited and the question concerns the first of them, so seven remain. After No,
    // the first file replaces the changed pattern and the others find nothing to save, so one
    // answer is enough for all eight.
    QCOMPARE(waiting, QString("7 more patterns are waiting to open."));
    // One after the other, each as it comes; the last stays open.
    QTRY_COMPARE(QString::fromStdString(rig.doc.GetPathName()), files[7]);
    QTest::qWait(300);
    QCOMPARE(QString::fromStdString(rig.doc.GetPathName()), files[7]);
    QVERIFY(!rig.doc.IsModified());
    // With the queue empty again, the name that was refused before is now taken.
    QVERIFY(rig.frame.OpenFromShell(files[8].toStdString()));
}

void MainFrameTest::menusHaveUniqueMnemonicsAndTheToolBarStays() {
    Rig rig;
    // The menu bar counts as a menu of its own, because its titles share one set of letters just
    // as the items of one menu do. The same letter may appear in different menus.
    std::vector<const QWidget*> menus = {rig.frame.menuBar()};
    for (const QAction* title : rig.frame.menuBar()->actions()) {
        if (title->menu()) {
            menus.push_back(title->menu());
        }
    }
    for (const QWidget* menu : menus) {
        QStringList seen;
        for (const QAction* action : menu->actions()) {
            const QChar letter = Mnemonic(action->text());
            // Separators have no letter, and a hidden item cannot be reached or seen, so neither
            // may fail the check or reserve a letter.
            if (action->isSeparator() || !action->isVisible()) {
                continue;
            }
            QVERIFY2(!letter.isNull(), qPrintable(action->text()));
            QVERIFY2(!seen.contains(letter), qPrintable(action->text()));
            seen << letter;
        }
    }

    // Right clicks on the menu bar and the tool bar offer no way to hide the tool bar.
    for (QWidget* bar :
         {static_cast<QWidget*>(rig.frame.menuBar()), static_cast<QWidget*>(rig.frame.ToolBar())}) {
        const QPoint at(bar->width() - 5, bar->height() / 2);
        QContextMenuEvent request(QContextMenuEvent::Mouse, at, bar->mapToGlobal(at));
        QApplication::sendEvent(bar, &request);
        QTest::qWait(20);
        QCOMPARE(QApplication::activePopupWidget(), nullptr);
    }
    // QMainWindow asks this function for the menu that lists its tool bars on a right click. Null
    // means there is no such menu, whichever part of the window was clicked.
    QCOMPARE(rig.frame.createPopupMenu(), nullptr);
    QVERIFY(rig.frame.ToolBar()->isVisible());
}

void MainFrameTest::gridScrollsWhenTheScreenIsSmall() {
    Rig rig;
    rig.frame.PlaceOnScreen(QSize(800, 600));
    QCOMPARE(rig.frame.frameGeometry(), QRect(0, 0, 800, 600));
    GridScrollArea& scroll = rig.frame.GridScroll();
    QTRY_VERIFY(scroll.horizontalScrollBar()->isVisible());
    QVERIFY(scroll.verticalScrollBar()->isVisible());

    // The wheel scrolls the grid (the screen tests turn the real wheel over the grid), and
    // the panel's selectors follow their lanes.
    GridWidget& grid = rig.frame.Grid();
    // The angle of -360 is three notches of 120 downwards. The event goes to the viewport, which
    // passes it on to the scroll bars.
    QWheelEvent wheel(QPointF(50, 50), scroll.viewport()->mapToGlobal(QPointF(50, 50)), {},
                      {0, -360}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(scroll.viewport(), &wheel);
    QVERIFY(scroll.verticalScrollBar()->value() > 0);
    const QPoint gridOrigin = grid.mapTo(&rig.frame, QPoint(0, 0));
    const QComboBox* selector = rig.Selector(7, Side::Lower);
    const int centre = selector->mapTo(&rig.frame, QPoint(0, selector->height() / 2)).y();
    // The selector is compared with its lane after scrolling by the same rule as at start: lower
    // slot 7 belongs to row 18. Both positions are taken in the frame's coordinates, so a panel
    // that did not follow the grid would fail here.
    QVERIFY(std::abs(centre - (gridOrigin.y() + kCell * 18 - 12)) <= 1);

    // The last column of both strips scrolls into view and takes a click.
    const int column = rig.doc.UsedColumns();
    for (int row : {1, 18}) {
        // This is the middle of the box in the grid's own coordinates. Rows and columns count from
        // 1 and pixels from 0, so row 18 starts at 17 * kCell.
        const QPoint box((column - 1) * kCell + kCell / 2, (row - 1) * kCell + kCell / 2);
        scroll.ensureVisible(grid.mapTo(scroll.widget(), box).x(),
                             grid.mapTo(scroll.widget(), box).y(), kCell, kCell);
        const QPoint inView = grid.mapTo(scroll.viewport(), box);
        // The click below is addressed to the grid directly. Checking first that the point lies
        // inside the viewport makes sure a user could have clicked there too.
        QVERIFY2(scroll.viewport()->rect().contains(inView), qPrintable(QString::number(row)));
        QTest::mouseClick(&grid, Qt::LeftButton, {}, box);
        QCOMPARE(rig.doc.Box(row, column), 1);
    }

    // A selector out of view comes into view when the keyboard reaches it.
    scroll.verticalScrollBar()->setValue(scroll.verticalScrollBar()->maximum());
    QComboBox* first = rig.Selector(0, Side::Upper);
    // The scroll area is at its lower end, so the first upper selector starts out of view. The
    // focus is given with the reason Tab, as when the user steps through the controls with the
    // keyboard.
    first->setFocus(Qt::TabFocusReason);
    const QRect shown(first->mapTo(scroll.Header()->parentWidget(), QPoint(0, 0)), first->size());
    QVERIFY(scroll.Header()->parentWidget()->rect().contains(shown));
}

void MainFrameTest::soundOutputDialogStoresEachChoice() {
    const QStringList ports = {"Synth Bank:0", "USB MIDI:1"};
    struct Case {
        const char* what;
        std::function<void(SoundOutputDlg*)> choose;
        QString midiOut;
        QString audioDriver = "coreaudio";
    };
    // The synth's audio driver by the name the user knows; one this build lacks (a stored
    // setting from elsewhere) stays the choice.
    const auto driver = [](const QString& shown) {
        // Each of these choices first selects the synth, then the driver by the text shown in the
        // list. The expected result is the stored name, which differs from that text: "PulseAudio
        // or PipeWire" is stored as "pulseaudio".
        return [shown](SoundOutputDlg* dialog) {
            dialog->SynthButton()->click();
            dialog->DriverList()->setCurrentIndex(dialog->DriverList()->findText(shown));
        };
    };
    const std::vector<Case> cases = {
        {"synth", [](SoundOutputDlg* dialog) { dialog->SynthButton()->click(); }, "internal"},
        {"second port",
         [](SoundOutputDlg* dialog) {
             dialog->PortButton()->click();
             dialog->PortList()->setCurrentIndex(1);
         },
         "port:USB MIDI:1"},
        {"none", [](SoundOutputDlg* dialog) { dialog->NoneButton()->click(); }, "none"},
        {"JACK", driver("JACK"), "internal", "jack"},
        {"PulseAudio", driver("PulseAudio or PipeWire"), "internal", "pulseaudio"},
        {"automatic", driver("Automatic"), "internal", ""},
        {"unknown", [](SoundOutputDlg*) {}, "port:Synth Bank:0", "coreaudio"},
    };
    // Each case starts from the same stored choice, a port together with a driver that is not
    // known here. Choosing the synth, another port or no sound must therefore leave "coreaudio" in
    // place unless a driver is picked too.
    for (const Case& c : cases) {
        SoundChoice stored;
        stored.midiOut = "port:Synth Bank:0";
        stored.audioDriver = "coreaudio";
        SoundOutputDlg dialog(stored, ports);
        QVERIFY(dialog.PortButton()->isChecked());
        QCOMPARE(dialog.PortList()->currentText(), QString("Synth Bank:0"));
        QCOMPARE(dialog.DriverList()->currentText(), QString("coreaudio"));
        c.choose(&dialog);
        QCOMPARE(dialog.Choice().midiOut, c.midiOut);
        QCOMPARE(dialog.Choice().audioDriver, c.audioDriver);
        // And back: the dialog and the settings keep the choice.
        SoundOutputDlg again(dialog.Choice(), ports);
        QCOMPARE(again.Choice(), dialog.Choice());
        AppSettings settings;
        settings.SetSound(dialog.Choice());
        QCOMPARE(settings.Sound(), dialog.Choice());
    }
    // MIDI clock: offered with a port, shown and kept as stored.
    SoundChoice clocked;
    clocked.midiOut = "port:Synth Bank:0";
    clocked.midiClock = true;
    SoundOutputDlg dialog(clocked, ports);
    QVERIFY(dialog.ClockBox()->isChecked());
    QVERIFY(dialog.ClockBox()->isEnabled());
    QVERIFY(dialog.Choice().midiClock);
    // The click takes the tick away, and the choice follows the box at once. Selecting the synth
    // afterwards disables the box, since the clock is offered only with a port.
    dialog.ClockBox()->click();
    QVERIFY(!dialog.Choice().midiClock);
    dialog.SynthButton()->click();
    QVERIFY(!dialog.ClockBox()->isEnabled());
}

void MainFrameTest::soundOutputLatencyIsReckonedAtTheRatePlayed() {
    SoundChoice stored;
    stored.midiOut = "internal";
    stored.audioDriver = "";
    stored.bufferMs = 10;
    const auto choose = [](SoundOutputDlg& dialog, const QString& shown) {
        dialog.DriverList()->setCurrentIndex(dialog.DriverList()->findText(shown));
    };
    // Every driver but JACK plays the synth's own 64 kHz, which the server resamples; before
    // the synth plays and while it plays.
    SoundOutputDlg dialog(stored, {});
    // At 64 kHz one millisecond is 64 frames. The buffer of 10 ms is therefore 10 times 64, or 640
    // frames, and 20 ms are 1280.
    QCOMPARE(dialog.LatencyLabel()->text(),
             QString("latency 10.0 ms (10 \u00d7 64 frames at 64 kHz)"));
    // The server's 44100 must not enter the sum: the frames are counted at the synth's own rate,
    // so the label stays the same.
    dialog.SetPlaying("pulseaudio", 44100);
    QCOMPARE(dialog.LatencyLabel()->text(),
             QString("latency 10.0 ms (10 \u00d7 64 frames at 64 kHz)"));
    dialog.BufferBox()->setValue(20);
    QCOMPARE(dialog.LatencyLabel()->text(),
             QString("latency 20.0 ms (20 \u00d7 64 frames at 64 kHz)"));
    // JACK plays at the server's period.
    choose(dialog, "ALSA");
    QCOMPARE(dialog.LatencyLabel()->text(),
             QString("latency 20.0 ms (20 \u00d7 64 frames at 64 kHz)"));
    choose(dialog, "JACK");
    QCOMPARE(dialog.LatencyLabel()->text(), QString("latency: a period of the JACK server's"));
    choose(dialog, "Automatic");
    // With Automatic, the list does not say which driver is in use, so the one reported as playing
    // decides. Here it is JACK, and the label gives the server's period and not a number.
    dialog.SetPlaying("jack", 48000);
    QCOMPARE(dialog.LatencyLabel()->text(), QString("latency: a period of the JACK server's"));
}

void MainFrameTest::startUpOpensTheFileNamedOnTheCommandLine() {
    StartOptions options;
    // With "none" the test needs neither a sound device nor a soundfont, and no message about a
    // missing one can get in its way.
    options.sink.midiOut = "none";
    options.file = DataPath("panel-values.beat").toStdString();
    CBrevantaApp app(options);
    QVERIFY(Started(app));
    CMainFrame* frame = app.MainFrame();
    QVERIFY(frame->isVisible());
    QCOMPARE(frame->windowTitle(), QString("Brevanta"));
    QCOMPARE(frame->TransportPanel().TempoBox()->text(), QString("15"));
    QCOMPARE(frame->TransportPanel().BeatsPerBarBox()->text(), QString("5"));
    QCOMPARE(frame->InstrumentPanel().Slider(2, Side::Lower)->value(), 50);
    // The file's bar length survives the view's start-up reset.
    QCOMPARE(app.Document().m_beatsPerBar, 5);
    QCOMPARE(app.Settings().RecentFiles().value(0), DataPath("panel-values.beat"));
}

void MainFrameTest::startUpEndsWhenTheFileCannotBeOpened_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");  // empty: no such file
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "no-such-pattern.beat" << QByteArray()
                             << "No such file or directory";
    QTest::newRow("picture") << "picture.png" << kPicture
                             << "it is not a pattern file (it holds binary data)";
    QTest::newRow("text") << "notes.txt" << QByteArray("just some words\n")
                          << "it is not a pattern file (none of a pattern's sections is in it)";
}

void MainFrameTest::startUpEndsWhenTheFileCannotBeOpened() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    // Empty bytes mean the row wants a missing file, so nothing is written in that case.
    if (!bytes.isEmpty()) {
        WriteBytes(path, bytes);
    }
    StartOptions options;
    options.sink.midiOut = "none";
    options.file = path.toStdString();
    CBrevantaApp app(options);
    QString message;
    // The message comes up inside InitInstance(), so its answer has to be armed first.
    // InitInstance() is called directly and not through Started(), because it is expected to fail
    // and there is no output to wait for.
    AnswerMessageBox(QMessageBox::Ok, &message);
    QVERIFY(!app.InitInstance());
    QCOMPARE(message, "Cannot open \"" + path + "\": " + reason + ".");
    QVERIFY(!app.MainFrame()->isVisible());
    QVERIFY(app.Settings().RecentFiles().isEmpty());
    // The file must be left as it was. Contents() returns empty bytes for a file that is not
    // there, so the same line also serves the row with the missing file, though it cannot tell a
    // missing file from an empty one.
    QCOMPARE(Contents(path), bytes);
}

void MainFrameTest::startUpShowsSorryBeforeTheWindowAndRunsOn() {
    QTemporaryDir dir;
    StartOptions options;
    options.sink.midiOut = "internal";
    options.sink.soundfont = dir.filePath("missing.sf2").toStdString();
    std::vector<std::string> reasons;
    options.sink.report = [&](const std::string& line) { reasons.push_back(line); };
    options.file = DataPath("grid-sample.beat").toStdString();
    CBrevantaApp app(options);
    QString sorry;
    // It starts as true so that the check below fails if the message box never appears. Only the
    // handler sets it to false, and then only a visible main window turns it back.
    bool windowShown = true;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        sorry = box->text();
        windowShown = false;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            windowShown = windowShown || (qobject_cast<CMainFrame*>(widget) && widget->isVisible());
        }
        box->button(QMessageBox::Ok)->click();
    });
    QVERIFY(Started(app));
    // The platform's words, and the real reason beneath them.
    QCOMPARE(sorry,
             "I can't find a MIDI device on your computer.The application may not work."
             "\n\nSoundfont " +
                 dir.filePath("missing.sf2") + " (from --soundfont) not found.");
    QVERIFY(!windowShown);
    // The reason is also reported once on the command line's side. A second entry would mean the
    // same failure was announced twice.
    QCOMPARE(reasons.size(), std::size_t{1});
    QVERIFY(QString::fromStdString(reasons[0]).contains("missing.sf2"));
    QVERIFY(app.MainFrame()->isVisible());
    QVERIFY(!app.MainFrame()->Grid().View().GetMidiOutput().IsOpen());
    QCOMPARE(app.Document().Box(1, 1), 1);  // the file opened all the same
}

void MainFrameTest::recorderNeverWritesOverThePatternAtStart_data() {
    QTest::addColumn<QString>("recorder");  // the recorder's file, in the pattern's folder
    QTest::newRow("the pattern's name") << "song.beat";
    QTest::newRow("another name of it") << "link.beat";
    QTest::newRow("the same name spelled otherwise") << "./song.beat";
}

void MainFrameTest::recorderNeverWritesOverThePatternAtStart() {
    QFETCH(QString, recorder);
    QTemporaryDir dir;
    const QString pattern = dir.filePath("song.beat");
    QVERIFY(QFile::copy(DataPath("grid-sample.beat"), pattern));
    // QFile::link makes a symbolic link, so the pattern can be reached by a second name. Comparing
    // names alone would not show that both lead to the same file.
    QVERIFY(QFile::link(pattern, dir.filePath("link.beat")));
    const QByteArray before = Contents(pattern);
    StartOptions options;
    options.sink.midiOut = "record:" + dir.filePath(recorder).toStdString();
    std::vector<std::string> reports;
    options.sink.report = [&](const std::string& line) { reports.push_back(line); };
    options.file = pattern.toStdString();
    CBrevantaApp app(options);
    // The answerer is used in place of a single answer because the number of messages is itself
    // under test. It must exist before Started(), during which the message comes.
    MessageBoxAnswerer answers;
    QVERIFY(Started(app));
    // One message, in the window and on the command line; the pattern opened, whole.
    QCOMPARE(answers.texts.size(), 1);
    QCOMPARE(answers.icons[0], QMessageBox::Warning);
    QVERIFY2(answers.texts[0].contains(dir.filePath(recorder) + "\" is the pattern"),
             qPrintable(answers.texts[0]));
    QCOMPARE(reports.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(reports[0]), answers.texts[0]);
    // The bytes are compared with a copy taken before the start, which would show a pattern that
    // the recorder had emptied or added to. The output stays closed while the pattern opens and
    // the window runs on.
    QCOMPARE(Contents(pattern), before);
    QCOMPARE(app.Document().Box(1, 1), 1);
    QVERIFY(!app.MainFrame()->Grid().View().GetMidiOutput().IsOpen());
    QVERIFY(app.MainFrame()->isVisible());
}

void MainFrameTest::recorderFileIsNeverOpenedOrSavedOver() {
    // The recorder's file comes into being at start; a pattern neither opens from it nor is
    // saved over it, by its name or another, while notes go on into it.
    QTemporaryDir dir;
    const QString log = dir.filePath("log.beat");
    StartOptions options;
    options.sink.midiOut = "record:" + log.toStdString();
    CBrevantaApp app(options);
    QVERIFY(Started(app));
    CMainFrame& frame = *app.MainFrame();
    QVERIFY(frame.Grid().View().GetMidiOutput().IsOpen());
    // The link is made only now because the recorder's file does not exist before the start. Its
    // name ends like a pattern's, so the ending cannot be the reason for the refusals below.
    QVERIFY(QFile::link(log, dir.filePath("other-name.beat")));
    // The click does two things the test relies on: it marks the pattern as modified and sends one
    // note, which is the single line counted below.
    QTest::mouseClick(&frame.Grid(), Qt::LeftButton, {}, QPoint(50, 100));
    QVERIFY(app.Document().IsModified());
    const QByteArray logged = Contents(log);
    QCOMPARE(logged.count('\n'), 1);

    for (const QString& name : {log, dir.filePath("other-name.beat")}) {
        QString message;
        AnswerMessageBox(QMessageBox::Ok, &message);
        QVERIFY(!frame.OpenDocumentFile(name));
        QCOMPARE(message,
                 "Cannot open \"" + name + "\": the MIDI recorder is writing its notes into it.");
        AnswerMessageBox(QMessageBox::Ok, &message);
        QVERIFY(!frame.DoSave(name));  // Save As onto it
        QCOMPARE(message,
                 "Cannot save \"" + name + "\": the MIDI recorder is writing its notes into it.");
        QVERIFY(app.Document().IsModified());
        QVERIFY(app.Document().GetPathName().empty());
        // The refusals must leave the recording alone under both names. A save that emptied the
        // file before it noticed the recorder would show up here.
        QCOMPARE(Contents(log), logged);
    }
    QVERIFY(app.Settings().RecentFiles().isEmpty());

    // Other files are saved as ever, and the recorder goes on.
    QVERIFY(frame.DoSave(dir.filePath("song.beat")));
    // A click in another box sends one more note, so a second line proves that the recorder still
    // writes after the refused attempts and after a real save.
    QTest::mouseClick(&frame.Grid(), Qt::LeftButton, {}, QPoint(78, 100));
    QCOMPARE(Contents(log).count('\n'), 2);
    AnswerMessageBox(QMessageBox::No);
    QVERIFY(frame.close());
}

void MainFrameTest::recorderOnAFullDiskSaysSoOnce() {
    // A file that may not grow (a file size limit of 0, SIGXFSZ ignored) fails every write as a
    // full disk does.
    QTemporaryDir dir;
    const QString log = dir.filePath("log");
    StartOptions options;
    options.sink.midiOut = "record:" + log.toStdString();
    CBrevantaApp app(options);
    QVERIFY(Started(app));
    CMainFrame& frame = *app.MainFrame();
    QVERIFY(frame.Grid().View().GetMidiOutput().IsOpen());
    const QString failure = "cannot write the MIDI recording \"" + log + "\": File too large";
    std::ostringstream err;
    // The command line's copy of the message goes to std::cerr, so it is collected in a string
    // here and compared after the output has failed.
    std::streambuf* previous = std::cerr.rdbuf(err.rdbuf());
    {
        // Lifted again before anything else is checked, whatever the checks find.
        struct NoGrowth {
            rlimit old{};
            // The signal is ignored by this initialiser, which runs before the constructor's body
            // lowers the limit. In the other order a write in between could end the program, since
            // that is what SIGXFSZ does by default.
            void (*signal)(int) = std::signal(SIGXFSZ, SIG_IGN);
            NoGrowth() {
                getrlimit(RLIMIT_FSIZE, &old);
                rlimit none = old;
                // Only the soft limit is lowered. The hard limit keeps its old value, because an
                // ordinary process may raise the soft limit again up to the hard one but cannot
                // raise the hard one.
                none.rlim_cur = 0;
                setrlimit(RLIMIT_FSIZE, &none);
            }
            ~NoGrowth() {
                // The limit is lifted before the old signal handling returns, the reverse of the
                // way in, so no write can meet the limit without the signal being ignored.
                setrlimit(RLIMIT_FSIZE, &old);
                std::signal(SIGXFSZ, signal);
            }
        };
        // Holding it by pointer allows the limit to be lifted early, before the final comparison,
        // while a check that fails and returns sooner still lifts it through the destructor.
        auto noGrowth = std::make_unique<NoGrowth>();
        MessageBoxAnswerer answers;
        // Clicks and playback keep sending notes; one message says what happened.
        QTest::mouseClick(&frame.Grid(), Qt::LeftButton, {}, QPoint(50, 100));
        QTRY_COMPARE(answers.texts.size(), 1);
        QTest::mouseClick(&frame.Grid(), Qt::LeftButton, {}, QPoint(78, 100));
        frame.Grid().View().OnPlay();
        // Playback goes on for 600 ms after the first failure, which gives further notes a chance
        // to fail as well. The count of messages must still be one afterwards.
        QTest::qWait(600);
        frame.Grid().View().OnStop();
        noGrowth.reset();
        QCOMPARE(answers.texts, QStringList{"The sound output stopped: " + failure + "."});
    }
    std::cerr.rdbuf(previous);
    // Both places carry the same core text in their own dress: the window puts it in a sentence
    // with a full stop, the command line puts the program's name in front and ends the line.
    QCOMPARE(QString::fromStdString(err.str()), "brevanta: " + failure + "\n");
    QVERIFY(frame.isVisible());
    AnswerMessageBox(QMessageBox::No);
    QVERIFY(frame.close());
}

void MainFrameTest::soundOutputChoiceIsKeptAndApplied() {
    QTemporaryDir dir;
    StartOptions options;
    options.sink.midiOut = "record:" + dir.filePath("first.txt").toStdString();
    CBrevantaApp app(options);
    QVERIFY(Started(app));
    MidiSink* first = app.Sink();

    // None: chosen in the dialog, kept, and the output reopened at once.
    WhenModal<SoundOutputDlg>([](SoundOutputDlg* dialog) {
        QVERIFY(dialog->SynthButton()->isChecked());  // nothing stored yet
        dialog->NoneButton()->click();
        dialog->accept();
    });
    // The call returns once the dialog has been accepted. By then the choice must be stored and a
    // different sink in use, without a new start of the program.
    app.MainFrame()->OnSoundOutput();
    QCOMPARE(app.Settings().Sound().midiOut, QString("none"));
    QVERIFY(app.Sink() != first);
    QVERIFY(app.MainFrame()->Grid().View().GetMidiOutput().IsOpen());

    // The built-in synth with a soundfont that is not there: the "Sorry" message, silence.
    QString sorry;
    AnswerMessageBox(QMessageBox::Ok, &sorry);
    // The change is made directly and not through the dialog, because the dialog would refuse this
    // soundfont itself. That way the path where the output fails to open is reached.
    app.ChangeSoundOutput({"internal", dir.filePath("missing.sf2")});
    QCOMPARE(sorry,
             "I can't find a MIDI device on your computer.The application may not work."
             "\n\nSoundfont " +
                 dir.filePath("missing.sf2") + " (from the Sound Output settings) not found.");
    // The dialog's status line gives the same reason while nothing plays.
    QCOMPARE(SoundStatusLine(app.MainFrame()->Grid().View().GetMidiOutput()),
             "Nothing plays: soundfont " + dir.filePath("missing.sf2") +
                 " (from the Sound Output settings) not found.");
    QVERIFY(!app.MainFrame()->Grid().View().GetMidiOutput().IsOpen());

    // The next start takes the stored choice; the command line still wins for its run.
    CBrevantaApp next(StartOptions{});
    QVERIFY(Started(next));
    QVERIFY(next.MainFrame()->Grid().View().GetMidiOutput().IsOpen());  // "none" opens
}

void MainFrameTest::soundOutputRefusesASoundfontThatCannotLoad() {
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty.sf2");
    WriteBytes(empty, {});
    StartOptions options;
    options.sink.midiOut = "none";
    CBrevantaApp app(options);
    QVERIFY(Started(app));
    const SoundChoice before = app.Settings().Sound();
    // The choice and the sink are noted before the dialog opens. Comparing the sink's address
    // afterwards shows that the running output was not closed and reopened for a choice that was
    // refused.
    MidiSink* sink = app.Sink();

    QString message;
    bool stayed = false;
    WhenModal<SoundOutputDlg>([&](SoundOutputDlg* dialog) {
        dialog->SynthButton()->click();
        dialog->SoundfontBox()->setText(empty);
        // This answer is armed inside the dialog's handler, before OK is pressed, because the
        // message box opens during that click and blocks it.
        WhenModal<QMessageBox>([&, dialog](QMessageBox* box) {
            message = box->text();
            box->button(QMessageBox::Ok)->click();
            // Back in the dialog, which is still there: the user gives up.
            QTimer::singleShot(0, dialog, [&stayed, dialog] {
                stayed = dialog->isVisible();
                dialog->reject();
            });
        });
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == "OK") {
                button->click();
            }
        }
    });
    app.MainFrame()->OnSoundOutput();
    QCOMPARE(message, "The built-in synth cannot use this soundfont: " + empty +
                          " is an empty file, not a soundfont.");
    QVERIFY(stayed);
    QCOMPARE(app.Settings().Sound(), before);
    QCOMPARE(app.Sink(), sink);
}

void MainFrameTest::badSoundfontInTheSettingsFallsBackOnce() {
    // The fallback is the system's own soundfont: a BREVANTA_SOUNDFONT (the tests' stand-in for
    // a system soundfont, where none is installed) would win over the setting.
    struct Unset {
        QByteArray value = qgetenv("BREVANTA_SOUNDFONT");
        Unset() { qunsetenv("BREVANTA_SOUNDFONT"); }
        ~Unset() {
            if (!value.isEmpty()) {
                qputenv("BREVANTA_SOUNDFONT", value);
            }
        }
    } unset;
    // Without one, the synth then says that it found none.
    const bool systemSoundfont =
        !sound::FindSoundfont("", nullptr, sound::DefaultSoundfontPaths()).path.empty();
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty.sf2");
    WriteBytes(empty, {});
    {
        // The setting is written before the application exists, so the start finds it as if an
        // earlier run had left it there.
        AppSettings settings;
        settings.SetSound({"internal", empty});
    }
    // ALSA without a sound card fails at once, where other drivers would start servers.
    StartOptions options;
    options.sink.audioDriver = "alsa";
    QStringList firstTexts;
    {
        std::vector<std::string> reports;
        options.sink.report = [&](const std::string& line) { reports.push_back(line); };
        CBrevantaApp app(options);
        MessageBoxAnswerer answers;
        QVERIFY(Started(app));
        // The notice first; whatever the synth then says (no sound card here) is no longer
        // about the soundfont.
        QVERIFY(!answers.texts.isEmpty());
        QCOMPARE(answers.texts[0],
                 "The soundfont in the Sound Output settings cannot be used: " + empty +
                     " is an empty file, not a soundfont. The built-in synth uses the system's "
                     "default soundfont instead.");
        QCOMPARE(answers.icons[0], QMessageBox::Information);
        // With a system soundfont only the notice speaks of a soundfont. Without one, the synth
        // adds its own message that it found none, which makes two.
        QCOMPARE(answers.texts.filter("soundfont").size(), systemSoundfont ? 1 : 2);
        QVERIFY(!reports.empty());
        QCOMPARE(QString::fromStdString(reports[0]), answers.texts[0]);
        // The unusable path is removed from the settings, and that is why the second start below
        // has nothing to report about it.
        QCOMPARE(app.Settings().Sound().soundfont, QString());
        firstTexts = answers.texts;
    }
    // The next start says nothing about it.
    options.sink.report = {};
    CBrevantaApp next(options);
    MessageBoxAnswerer answers;
    QVERIFY(Started(next));
    // The second start must give the same messages as the first without the notice, which came
    // first. Whatever the synth has to say about this machine is expected again.
    QCOMPARE(answers.texts, firstTexts.mid(1));
}

void MainFrameTest::recentFilesKeepTheFourNewest() {
    AppSettings settings;
    // After the first five names the list is e, d, c, b, and a has dropped out. Adding c again
    // moves it to the front and does not enter it twice, which gives c, e, d, b.
    for (const char* name : {"a.beat", "b.beat", "c.beat", "d.beat", "e.beat", "c.beat"}) {
        settings.AddRecentFile(QString("/patterns/") + name);
    }
    QCOMPARE(settings.RecentFiles(), QStringList({"/patterns/c.beat", "/patterns/e.beat",
                                                  "/patterns/d.beat", "/patterns/b.beat"}));
    // The stored form is read through a separate QSettings, so the key and the numbering from 1,
    // with the newest first, are fixed as well as what AppSettings returns.
    QSettings stored(kSettingsOrganisation, kSettingsApplication);
    QCOMPARE(stored.value("Recent File List/File1").toString(), QString("/patterns/c.beat"));
}

// The macro supplies main(), with a QApplication because the widgets module is in use, and runs
// the test object. The include below is needed because a class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_MAIN(MainFrameTest)
#include "MainFrameTest.moc"
