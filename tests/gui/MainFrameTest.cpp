#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolTip>
#include <memory>
#include <vector>

#include "AboutDlg.h"
#include "AppSettings.h"
#include "BrevantaApp.h"
#include "BrevantaView.h"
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

QString DataPath(const char* name) {
    return QString(BREVANTA_TEST_DATA) + "/" + name;
}

// A shown main window on a new pattern whose notes go to a recorder file.
struct Rig {
    QTemporaryDir dir;
    AppSettings settings;
    CBrevantaDoc doc;
    sound::RecorderSink sink{dir.filePath("notes.txt").toStdString()};
    CMainFrame frame{doc, &sink, settings};

    Rig() {
        doc.OnNewDocument();
        frame.PlaceOnScreen(QSize(1920, 1080));
        frame.show();
        if (!QTest::qWaitForWindowExposed(&frame)) {
            qFatal("the main window did not show");
        }
    }

    CInstrumentPanel& Instruments() { return frame.InstrumentPanel(); }
    CTransportPanel& Transport() { return frame.TransportPanel(); }
    QComboBox* Selector(int slot, Side side) { return Instruments().Selector(slot, side); }
    QSlider* Slider(int slot, Side side) { return Instruments().Slider(slot, side); }
    QLineEdit* TempoBox() { return Transport().TempoBox(); }

    // Replaces the tempo box's whole text as a paste would.
    void ReplaceTempoText(const QString& text) {
        TempoBox()->setFocus();
        TempoBox()->selectAll();
        TempoBox()->insert(text);
    }
    void TypeInTempoBox(const QString& keys) { QTest::keyClicks(TempoBox(), keys); }
};

// Answers the next message box with this button and keeps its text.
void AnswerMessageBox(QMessageBox::StandardButton answer, QString* text = nullptr) {
    WhenModal<QMessageBox>([answer, text](QMessageBox* box) {
        if (text) {
            *text = box->text();
        }
        box->button(answer)->click();
    });
}

QStringList ActionTexts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        texts << (action->isSeparator() ? QString("-") : action->text());
    }
    return texts;
}

}  // namespace

class MainFrameTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();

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
    void startUpOpensTheFileNamedOnTheCommandLine();
    void startUpEndsWhenTheFileCannotBeOpened();
    void startUpShowsSorryBeforeTheWindowAndRunsOn();
    void soundOutputChoiceIsKeptAndApplied();
    void recentFilesKeepTheFourNewest();

  private:
    QTemporaryDir m_config;
};

void MainFrameTest::initTestCase() {
    // Settings of these tests stay in a folder of their own.
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    qunsetenv("BREVANTA_MIDI_OUT");
    qunsetenv("BREVANTA_SOUNDFONT");
}

void MainFrameTest::init() {
    QSettings(kSettingsOrganisation, kSettingsApplication).clear();
}

void MainFrameTest::startsWithTheNewPatternsValues() {
    Rig rig;
    for (Side side : {Side::Upper, Side::Lower}) {
        for (int slot = 0; slot < kSlots; ++slot) {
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
            QVERIFY2(std::abs(centre - (gridOrigin.y() + kCell * row - 12)) <= 1,
                     qPrintable(QString("slot %1 row %2").arg(slot).arg(row)));
        }
    }
}

void MainFrameTest::selectorsAndSlidersMoveTheirPartners() {
    Rig rig;
    // "Snare Drum 2" is the last entry; End picks it as a user would.
    rig.Selector(3, Side::Lower)->setFocus();
    QTest::keyClick(rig.Selector(3, Side::Lower), Qt::Key_End);
    QCOMPARE(rig.Selector(3, Side::Upper)->currentText(), QString("Snare Drum 2"));
    QCOMPARE(rig.doc.m_instruments[3], 15);
    rig.Selector(7, Side::Lower)->setFocus();
    QTest::keyClick(rig.Selector(7, Side::Lower), Qt::Key_Up);
    QCOMPARE(rig.Selector(7, Side::Upper)->currentIndex(), 13);
    QCOMPARE(rig.doc.m_instruments[7], 13);
    for (int slot : {0, 1, 2, 4, 5, 6}) {
        QCOMPARE(rig.Selector(slot, Side::Upper)->currentIndex(), 2 * slot);
        QCOMPARE(rig.Selector(slot, Side::Lower)->currentIndex(), 2 * slot);
    }

    rig.Slider(2, Side::Upper)->setValue(50);  // a drag step
    QCOMPARE(rig.Slider(2, Side::Lower)->value(), 50);
    QCOMPARE(rig.doc.m_volumes[2], 63.0);
    rig.Slider(2, Side::Lower)->setFocus();
    QTest::keyClick(rig.Slider(2, Side::Lower), Qt::Key_Home);
    QCOMPARE(rig.Slider(2, Side::Upper)->value(), 0);
    QCOMPARE(rig.doc.m_volumes[2], 0.0);
    QCOMPARE(rig.Slider(1, Side::Upper)->value(), 100);
    QVERIFY(!rig.doc.IsModified());
}

void MainFrameTest::setDefaultRestoresInstrumentsAndVolumes() {
    Rig rig;
    rig.Selector(4, Side::Upper)->setFocus();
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
        QCOMPARE(rig.TempoBox()->cursorPosition(), c.home ? 0 : c.start.size());
        rig.TypeInTempoBox(c.keys);
        QCOMPARE(rig.TempoBox()->text(), c.shown);
        QCOMPARE(rig.TempoBox()->cursorPosition(), c.shown.size());
        QCOMPARE(rig.doc.m_tempo, c.tempo);
        QCOMPARE(rig.Transport().TempoSlider()->value(), c.tempo);
    }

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
        QCOMPARE(rig.Transport().PeriodBox()->text(), QString::number(StepPeriodMs(shown.toInt())));
        QVERIFY(!rig.doc.IsModified());
    }
}

void MainFrameTest::tempoSliderShowsTheTimePerBeat() {
    Rig rig;
    const std::vector<std::pair<int, QString>> cases = {
        {70, "128"}, {20, "2000"}, {1, "5679"}, {100, "24"}};
    for (const auto& [tempo, period] : cases) {
        rig.Transport().TempoSlider()->setValue(tempo);
        QCOMPARE(rig.Transport().PeriodBox()->text(), period);
        QCOMPARE(rig.TempoBox()->text(), QString::number(tempo));
        QCOMPARE(rig.doc.m_tempo, tempo);
    }
    rig.Transport().TempoSlider()->setFocus();
    QTest::keyClick(rig.Transport().TempoSlider(), Qt::Key_Left);
    QCOMPARE(rig.TempoBox()->text(), QString("99"));
    QVERIFY(!rig.doc.IsModified());
}

void MainFrameTest::refreshAfterOpeningShowsTheFilesValues() {
    Rig rig;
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
    QVERIFY(!rig.doc.IsModified());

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

    rig.doc.Box(1, 1) = 1;
    QTest::mouseClick(rig.Transport().Button(kCmdPlay), Qt::LeftButton);
    QVERIFY(view.m_playing);
    QTRY_VERIFY_WITH_TIMEOUT(view.m_playColumn >= 2, 2000);
    QTest::mouseClick(rig.Transport().Button(kCmdPause), Qt::LeftButton);
    QVERIFY(view.m_paused);
    QTest::mouseClick(rig.Transport().Button(kCmdStop), Qt::LeftButton);
    QVERIFY(!view.m_playing);
    QCOMPARE(view.m_playColumn, 0);
    QFile notes(rig.dir.filePath("notes.txt"));
    QVERIFY(notes.open(QIODevice::ReadOnly));
    QVERIFY(notes.readAll().contains(" 153 36 126"));

    QTest::mouseClick(rig.Transport().Button(kCmdClearAll), Qt::LeftButton);
    QCOMPARE(rig.doc.Box(1, 1), 0);
}

void MainFrameTest::menusToolBarAndAccelerators() {
    Rig rig;
    QStringList titles;
    for (const QAction* action : rig.frame.menuBar()->actions()) {
        titles << action->text();
    }
    QCOMPARE(titles, QStringList({"&File", "&Options", "&Help"}));
    const QList<QAction*> menus = rig.frame.menuBar()->actions();
    QCOMPARE(ActionTexts(menus[0]->menu()),
             QStringList({"&Open...\tCtrl+O", "&Save\tCtrl+S", "Save &As...", "Export &Audio...",
                          "Export &MIDI...", "-", "E&xit"}));
    QCOMPARE(ActionTexts(menus[1]->menu()), QStringList({"&Sound Output..."}));
    QCOMPARE(ActionTexts(menus[2]->menu()), QStringList({"&About Brevanta"}));
    QCOMPARE(menus[0]->menu()->actions()[0]->shortcut(), QKeySequence("Ctrl+O"));
    QCOMPARE(menus[0]->menu()->actions()[1]->shortcut(), QKeySequence("Ctrl+S"));

    QToolBar* bar = rig.frame.ToolBar();
    QVERIFY(!bar->isMovable());
    QCOMPARE(bar->actions().size(), 3);  // Save, a separator, About
    QVERIFY(bar->actions()[1]->isSeparator());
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
    WhenModal<QDialog>([&](QDialog* dialog) {
        printDialog = true;
        dialog->reject();
    });
    rig.frame.Grid().setFocus();
    QTest::keyClick(&rig.frame, Qt::Key_P, Qt::ControlModifier);
    QVERIFY(printDialog);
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
    WhenModal<CAboutDlg>([&](CAboutDlg* dialog) {
        title = dialog->windowTitle();
        for (const QLabel* label : dialog->findChildren<QLabel*>()) {
            texts << label->text();
        }
        QCOMPARE(dialog->OkayButton()->text(), QString("Okay"));
        QVERIFY(dialog->OkayButton()->isDefault());
        QTest::keyClick(dialog, Qt::Key_Escape);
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
        QRect frame;
    };
    const std::vector<Case> cases = {{{1920, 1080}, {262, 31, 1441, 931}},
                                     {{1024, 768}, {144, 20, 792, 708}},
                                     {{800, 600}, {114, 14, 629, 588}}};
    for (const Case& c : cases) {
        rig.frame.PlaceOnScreen(c.screen);
        QCOMPARE(rig.frame.size(), c.frame.size());
        QCOMPARE(rig.frame.minimumSize(), c.frame.size());
        QCOMPARE(rig.frame.maximumSize(), c.frame.size());
        QCOMPARE(rig.frame.pos(), c.frame.topLeft());
    }
}

void MainFrameTest::titleStaysAfterOpenAndSave() {
    Rig rig;
    QVERIFY(rig.frame.OpenDocumentFile(DataPath("grid-sample.beat")));
    QCOMPARE(rig.frame.windowTitle(), QString("Brevanta"));
    rig.doc.Box(3, 3) = 1;
    rig.doc.SetModifiedFlag();
    const QString copy = rig.dir.filePath("copy.beat");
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
    QTimer::singleShot(300, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialog->reject();
        }
    });
    QVERIFY(!rig.frame.close());
    QVERIFY(rig.doc.IsModified());

    AnswerMessageBox(QMessageBox::No);
    QVERIFY(rig.frame.close());
}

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
    QVERIFY(!rig.frame.DoSave(rig.dir.filePath("missing-folder/pattern.beat")));
    QVERIFY(!message.isEmpty());
    QVERIFY(rig.doc.IsModified());
    QVERIFY(rig.doc.GetPathName().empty());
    AnswerMessageBox(QMessageBox::No);
    QVERIFY(rig.frame.close());
}

void MainFrameTest::droppedFileOpens() {
    Rig rig;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(DataPath("panel-values.beat"))});
    const QPoint at = rig.frame.Grid().mapTo(&rig.frame, QPoint(100, 100));
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&rig.frame, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&rig.frame, &drop);
    QTRY_COMPARE(rig.TempoBox()->text(), QString("15"));
    QCOMPARE(QString::fromStdString(rig.doc.GetPathName()), DataPath("panel-values.beat"));
    QCOMPARE(rig.frame.windowTitle(), QString("Brevanta"));
}

void MainFrameTest::startUpOpensTheFileNamedOnTheCommandLine() {
    StartOptions options;
    options.sink.midiOut = "none";
    options.file = DataPath("panel-values.beat");
    CBrevantaApp app(options);
    QVERIFY(app.InitInstance());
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

void MainFrameTest::startUpEndsWhenTheFileCannotBeOpened() {
    StartOptions options;
    options.sink.midiOut = "none";
    options.file = DataPath("no-such-pattern.beat");
    CBrevantaApp app(options);
    QString message;
    AnswerMessageBox(QMessageBox::Ok, &message);
    QVERIFY(!app.InitInstance());
    QVERIFY(message.contains("no-such-pattern.beat"));
    QVERIFY(!app.MainFrame()->isVisible());
}

void MainFrameTest::startUpShowsSorryBeforeTheWindowAndRunsOn() {
    QTemporaryDir dir;
    StartOptions options;
    options.sink.midiOut = "internal";
    options.sink.soundfont = dir.filePath("missing.sf2").toStdString();
    std::vector<std::string> reasons;
    options.sink.report = [&](const std::string& line) { reasons.push_back(line); };
    options.file = DataPath("grid-sample.beat");
    CBrevantaApp app(options);
    QString sorry;
    bool windowShown = true;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        sorry = box->text();
        windowShown = false;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            windowShown = windowShown || (qobject_cast<CMainFrame*>(widget) && widget->isVisible());
        }
        box->button(QMessageBox::Ok)->click();
    });
    QVERIFY(app.InitInstance());
    // The original words, and beneath them the real reason.
    QVERIFY(sorry.startsWith(
        "I can't find a MIDI device on your computer.The application may not work.\n\n"));
    QVERIFY(sorry.contains("missing.sf2"));
    QVERIFY(!windowShown);
    QCOMPARE(reasons.size(), std::size_t{1});
    QVERIFY(QString::fromStdString(reasons[0]).contains("missing.sf2"));
    QVERIFY(app.MainFrame()->isVisible());
    QVERIFY(!app.MainFrame()->Grid().View().GetMidiOutput().IsOpen());
    QCOMPARE(app.Document().Box(1, 1), 1);  // the file opened all the same
}

void MainFrameTest::soundOutputChoiceIsKeptAndApplied() {
    QTemporaryDir dir;
    StartOptions options;
    options.sink.midiOut = "record:" + dir.filePath("first.txt").toStdString();
    CBrevantaApp app(options);
    QVERIFY(app.InitInstance());
    MidiSink* first = app.Sink();

    // None: chosen in the dialog, kept, and the output reopened at once.
    // The dialog says what plays now; the synth's audio driver by the names users know;
    // MIDI clock only for a port.
    WhenModal<SoundOutputDlg>([](SoundOutputDlg* dialog) {
        QVERIFY(dialog->SynthButton()->isChecked());  // nothing stored yet
        QVERIFY(dialog->StatusLabel()->text().startsWith("Now: Recording to "));
        QCOMPARE(dialog->DriverList()->itemText(0), QString("Automatic"));
        QVERIFY(dialog->DriverList()->findText("PulseAudio or PipeWire") > 0);
        QVERIFY(dialog->DriverList()->isEnabled());
        QVERIFY(!dialog->ClockBox()->isEnabled());
        dialog->DriverList()->setCurrentIndex(dialog->DriverList()->findText("JACK"));
        dialog->PortButton()->click();
        QVERIFY(dialog->ClockBox()->isEnabled());
        dialog->ClockBox()->setChecked(true);
        dialog->NoneButton()->click();
        QVERIFY(!dialog->DriverList()->isEnabled());
        dialog->accept();
    });
    app.MainFrame()->OnSoundOutput();
    QCOMPARE(app.Settings().Sound().midiOut, QString("none"));
    QCOMPARE(app.Settings().Sound().audioDriver, QString("jack"));
    QVERIFY(app.Settings().Sound().midiClock);
    QVERIFY(app.Sink() != first);
    QVERIFY(app.MainFrame()->Grid().View().GetMidiOutput().IsOpen());

    // The built-in synth with a soundfont that is not there: the "Sorry" message, silence.
    QString sorry;
    AnswerMessageBox(QMessageBox::Ok, &sorry);
    app.ChangeSoundOutput({"internal", dir.filePath("missing.sf2")});
    QVERIFY(sorry.startsWith(
        "I can't find a MIDI device on your computer.The application may not work.\n\n"));
    QVERIFY(!app.MainFrame()->Grid().View().GetMidiOutput().IsOpen());

    // The next start takes the stored choice; the command line still wins for its run.
    CBrevantaApp next(StartOptions{});
    QVERIFY(next.InitInstance());
    QVERIFY(next.MainFrame()->Grid().View().GetMidiOutput().IsOpen());  // "none" opens
}

void MainFrameTest::recentFilesKeepTheFourNewest() {
    AppSettings settings;
    for (const char* name : {"a.beat", "b.beat", "c.beat", "d.beat", "e.beat", "c.beat"}) {
        settings.AddRecentFile(QString("/patterns/") + name);
    }
    QCOMPARE(settings.RecentFiles(), QStringList({"/patterns/c.beat", "/patterns/e.beat",
                                                  "/patterns/d.beat", "/patterns/b.beat"}));
    QSettings stored(kSettingsOrganisation, kSettingsApplication);
    QCOMPARE(stored.value("Recent File List/File1").toString(), QString("/patterns/c.beat"));
}

QTEST_MAIN(MainFrameTest)
#include "MainFrameTest.moc"
