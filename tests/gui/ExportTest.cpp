/*
 * Runs the audio and MIDI exports through the File menu, answering the file dialog, the passes
 * dialog, the progress dialog and the message boxes as a user would, and in places calls the audio
 * export directly. The tests compare the files written with a direct render, and check that
 * cancelling or failing leaves the folder as it was and that the pattern and its modified mark do
 * not change. Answers are armed beforehand and may be nested, one dialog's answer arming the next.
 * Any that stay unused are dropped after each test.
 */
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "AppSettings.h"
#include "ExportActions.h"
#include "GuiTestUtil.h"
#include "MainFrame.h"
#include "RecorderSink.h"

using namespace brevanta;
using namespace brevanta::gui;
using namespace brevanta::gui::test;

namespace {

struct Rig : WindowRig {
    // Starts from a pattern file instead of an empty document. The file lies in the rig's own
    // folder, where the tests also write their exports.
    explicit Rig(const char* pattern = "render-groove.beat") : WindowRig(pattern) {}

    // The text must match the menu's own, with its ampersand and dots.
    QAction* FileItem(const QString& text) { return MenuItem("&File", text); }
};

// What the export's questions showed, and how they were answered.
struct Answers {
    // The first two members are set by the test and the rest are filled in by the dialogs'
    // answers. The answers keep a reference to this struct, so it has to outlive the export.
    QString file;         // the file to choose; empty cancels the file dialog
    int passes = 1;       // 0 cancels the passes dialog
    // Stays empty if the file dialog never came up, which the cancelling test uses to tell a
    // cancelled export from one that did not start.
    QString proposed;     // the file the dialog proposed
    QString nameFilter;   // its name filter
    QString passesTitle;  // the passes dialog's title
};

// Answers the file dialog and then the passes dialog of the next export.
void AnswerExportQuestions(Answers& answers) {
    WhenModal<QFileDialog>([&answers](QFileDialog* dialog) {
        // value(0) gives an empty string for an empty list, so a dialog without a selection fails
        // a comparison later instead of crashing here.
        answers.proposed = dialog->selectedFiles().value(0);
        answers.nameFilter = dialog->nameFilters().value(0);
        if (answers.file.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(answers.file);
        // Armed just before the file dialog is accepted. When that dialog is cancelled instead, no
        // answer is left waiting for a passes dialog that will not come.
        WhenModal<QInputDialog>([&answers](QInputDialog* passes) {
            answers.passesTitle = passes->windowTitle();
            if (answers.passes == 0) {
                passes->reject();
                return;
            }
            passes->setIntValue(answers.passes);
            passes->accept();
        });
        // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the call
        // still goes through the file dialog's own handling of the chosen name.
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog's own, as OK does
    });
}

// Answers the next message box with OK and keeps its text and icon.
void AnswerMessageBox(QString* text, QMessageBox::Icon* icon = nullptr) {
    WhenModal<QMessageBox>([text, icon](QMessageBox* box) {
        *text = box->text();
        // The icon is optional; the text is always stored, so its pointer must be valid and both
        // must live until the box has been answered.
        if (icon) {
            *icon = box->icon();
        }
        box->button(QMessageBox::Ok)->click();
    });
}

// Clicks Cancel in the progress dialog once it has shown some progress.
void CancelProgress(bool* cancelled, int* valueSeen) {
    WhenModal<QProgressDialog>([cancelled, valueSeen](QProgressDialog* dialog) {
        (void)QTest::qWaitFor([dialog] { return dialog->value() > 0; }, 20000);
        *valueSeen = dialog->value();
        // QProgressDialog gives no access to its cancel button, so it is looked up by its text. If
        // no progress came within 20 seconds, valueSeen is still 0 and the caller's check reports
        // it.
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == "Cancel") {
                button->click();
                *cancelled = true;
            }
        }
    });
}

}  // namespace

class ExportTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    // Runs after a failed test too. An answer still waiting would otherwise be given to a dialog
    // of the next test.
    void cleanup() { DropPendingAnswers(); }

    void fileMenuHasTheExportItemsAfterSaveAs();
    void midiExportWritesTheNotesAndLeavesThePatternAlone();
    void audioExportRendersAndKeepsTheModifiedFlag();
    void cancelledQuestionsWriteNothing();
    void cancelledRenderWritesNothing();
    void failuresShowTheirReason_data();
    void failuresShowTheirReason();
    void exportOntoThePatternIsRefused_data();
    void exportOntoThePatternIsRefused();
    void failedRenderClosesItsProgressFirst_data();
    void failedRenderClosesItsProgressFirst();
    void timeLimitShowsAWarning();

  private:
    PrivateSettings m_settings;
};

void ExportTest::initTestCase() {
    QVERIFY(m_settings.Enter());
}

void ExportTest::init() {
    // One of the tests stores a soundfont that does not exist; clearing the settings keeps it out
    // of the rows and tests that follow.
    PrivateSettings::Clear();
}

// Fixes the order of the whole File menu, with a dash for each separator. The recent file in it is
// the pattern that the rig has just opened.
void ExportTest::fileMenuHasTheExportItemsAfterSaveAs() {
    Rig rig;
    QStringList texts;
    for (const QAction* action : rig.frame.menuBar()->actions().constFirst()->menu()->actions()) {
        texts << (action->isSeparator() ? QString("-") : action->text());
    }
    QCOMPARE(texts, QStringList({"&Open...", "&Save", "Save &As...", "&Export Audio...",
                                 "Export &MIDI...", "-", "&1 render-groove.beat", "-", "E&xit"}));

    // A pattern without a file proposes "Untitled".
    CBrevantaDoc untitled;
    // No folder is known for such a pattern, so the proposal is a bare name.
    QCOMPARE(ProposedExportPath(untitled, "wav"), QString("Untitled.wav"));
}

// Exports two passes through the menu and compares the size with a single pass exported directly.
// The pattern, its path and its mark must come out unchanged.
void ExportTest::midiExportWritesTheNotesAndLeavesThePatternAlone() {
    Rig rig;
    // A copy, taken to show afterwards that the export has not touched the grid.
    const BoxGrid boxes = rig.doc.m_boxes;
    const std::string pattern = rig.doc.GetPathName();
    Answers answers;
    answers.file = rig.dir.filePath("groove.mid");
    answers.passes = 2;
    AnswerExportQuestions(answers);
    rig.FileItem("Export &MIDI...")->trigger();

    // The pattern's own folder and base name, with the suffix changed.
    QCOMPARE(answers.proposed, rig.dir.filePath("render-groove.mid"));
    QVERIFY2(answers.nameFilter.contains("*.mid"), qPrintable(answers.nameFilter));
    QCOMPARE(answers.passesTitle, QString("Export MIDI"));
    const QByteArray midi = Contents(answers.file);
    // A standard MIDI file starts with this chunk name.
    QVERIFY(midi.startsWith("MThd"));

    // Two passes hold twice the notes of one.
    const QString one = rig.dir.filePath("one.mid");
    QVERIFY(sound::ExportMidiFile(rig.doc, {}, one.toStdString()).Done());
    const QByteArray single = Contents(one);
    // A bound and not an exact size: if one pass took 430 bytes, two would have to take more than
    // 430 + 200 = 630. An export that ignored the number of passes would stay at 430 and fail.
    QVERIFY(midi.size() > single.size() + (single.size() - 30) / 2);

    QVERIFY(!rig.doc.IsModified());
    QVERIFY(rig.doc.m_boxes == boxes);
    QCOMPARE(rig.doc.GetPathName(), pattern);
}

// Exports once from a marked and once from an unmarked pattern, because an export must neither
// raise the mark nor clear it as a save would.
void ExportTest::audioExportRendersAndKeepsTheModifiedFlag() {
    for (bool modified : {true, false}) {
        Rig rig;
        // Changes the grid in memory alone, so that a render made from the file on disk would not
        // match the direct one below.
        rig.doc.Box(3, 5) = 1;
        // Set after the edit, so that both starting states are the ones intended.
        rig.doc.SetModifiedFlag(modified);
        const BoxGrid boxes = rig.doc.m_boxes;
        Answers answers;
        answers.file = rig.dir.filePath("groove.wav");
        AnswerExportQuestions(answers);
        rig.FileItem("&Export Audio...")->trigger();

        QCOMPARE(answers.proposed, rig.dir.filePath("render-groove.wav"));
        QVERIFY2(answers.nameFilter.contains("*.wav"), qPrintable(answers.nameFilter));
        QCOMPARE(answers.passesTitle, QString("Export Audio"));
        const QByteArray wav = Contents(answers.file);
        QVERIFY(wav.startsWith("RIFF"));
        // In a RIFF file the form type follows the four letters and a four-byte size, hence offset
        // 8.
        QCOMPARE(wav.mid(8, 4), QByteArray("WAVE"));
        // The same pattern rendered directly gives the same file: the export used the
        // system's soundfont, one pass, and the pattern as the window shows it.
        std::string direct;
        QVERIFY(sound::RenderWav(rig.doc, {}, direct).Done());
        QVERIFY(wav == QByteArray::fromStdString(direct));

        QCOMPARE(rig.doc.IsModified(), modified);
        QVERIFY(rig.doc.m_boxes == boxes);
    }
}

// Cancels each export at both places: with passes 1 the file name is empty and the file dialog is
// rejected; with passes 0 a file is chosen and the passes dialog is rejected.
void ExportTest::cancelledQuestionsWriteNothing() {
    Rig rig;
    for (int passes : {1, 0}) {
        for (const char* item : {"&Export Audio...", "Export &MIDI..."}) {
            Answers answers;
            answers.file = passes == 0 ? rig.dir.filePath("never") : QString();
            answers.passes = passes;
            AnswerExportQuestions(answers);
            rig.FileItem(item)->trigger();
            // Shows that the export did ask, so that the unchanged folder below means something.
            QVERIFY(!answers.proposed.isEmpty());
        }
    }
    // These two files are in the rig's folder from the start, and nothing may have joined them.
    QCOMPARE(QDir(rig.dir.path()).entryList(QDir::Files),
             QStringList({"notes.txt", "render-groove.beat"}));
}

void ExportTest::cancelledRenderWritesNothing() {
    // Many passes of a slow pattern take long enough to cancel, both through the menu and
    // over a file that is already there.
    Rig rig("render-endless.beat");
    // Without its repeats the pattern does come to an end, so the number of passes decides how
    // long the render takes.
    rig.doc.ClearRepeats();
    bool cancelled = false;
    int valueSeen = 0;
    Answers answers;
    answers.file = rig.dir.filePath("long.wav");
    answers.passes = kMaxExportPasses;
    // Both are armed before the trigger: the questions are answered first, and the progress dialog
    // comes once the render is running.
    AnswerExportQuestions(answers);
    CancelProgress(&cancelled, &valueSeen);
    rig.FileItem("&Export Audio...")->trigger();
    QVERIFY(cancelled);
    // Shows that the render was under way when it was cancelled and had not just been refused.
    QVERIFY(valueSeen > 0);
    QVERIFY(!QFile::exists(answers.file));

    const QString existing = rig.dir.filePath("existing.wav");
    {
        // The inner block closes the file, so its contents are on disk before the render starts.
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old");
    }
    cancelled = false;
    CancelProgress(&cancelled, &valueSeen);
    sound::RenderOptions options;
    options.loops = kMaxExportPasses;
    // Called directly, past the dialogs, with a target that exists. A cancelled render returns
    // false and must leave the old contents in place.
    QVERIFY(!RenderAudioFile(&rig.frame, rig.doc, options, existing));
    QVERIFY(cancelled);
    QCOMPARE(Contents(existing), QByteArray("old"));
    // The listing also rules out a partly written file under some other name.
    QCOMPARE(QDir(rig.dir.path()).entryList(QDir::Files),
             QStringList({"existing.wav", "notes.txt", "render-endless.beat"}));
}

// The reason is a part of the expected message, not all of it. An empty soundfont leaves the
// settings as they are.
void ExportTest::failuresShowTheirReason_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("soundfont");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no soundfont") << "&Export Audio..."
                                  << "missing.sf2"
                                  << "out.wav"
                                  << "missing.sf2 (from the Sound Output settings) not found";
    QTest::newRow("audio, no folder") << "&Export Audio..."
                                      << ""
                                      << "gone/out.wav"
                                      << "gone";
    QTest::newRow("MIDI, no folder") << "Export &MIDI..."
                                     << ""
                                     << "gone/out.mid"
                                     << "gone";
}

void ExportTest::failuresShowTheirReason() {
    QFETCH(QString, item);
    QFETCH(QString, soundfont);
    QFETCH(QString, target);
    QFETCH(QString, reason);
    Rig rig;
    if (!soundfont.isEmpty()) {
        // Names a file that does not exist in the rig's folder; the message must say that the name
        // came from the settings.
        rig.settings.SetSound({"internal", rig.dir.filePath(soundfont)});
    }
    // Two of the targets lie in this folder, which has to exist while the file dialog is opening.
    QVERIFY(QDir(rig.dir.path()).mkdir("gone"));
    Answers answers;
    answers.file = rig.dir.filePath(target);
    QString message;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        // The folder goes away after the dialog has seen it.
        QVERIFY(QDir(rig.dir.path()).rmdir("gone"));
        dialog->selectFile(answers.file);
        WhenModal<QInputDialog>([&](QInputDialog* passes) {
            // Armed from inside the passes dialog's answer, because the message comes after that
            // dialog has been accepted.
            AnswerMessageBox(&message, &icon);
            passes->accept();
        });
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog's own, as OK does
    });
    rig.FileItem(item)->trigger();
    QVERIFY2(message.contains(reason), qPrintable(message));
    QCOMPARE(icon, QMessageBox::Warning);
    QVERIFY(!QFile::exists(answers.file));
    QVERIFY(!rig.doc.IsModified());
}

// Four ways to aim each export at the open pattern: by its name, through a hard link, through a
// symbolic link, and by its name when the file is gone. The empty target stands for the last of
// these.
void ExportTest::exportOntoThePatternIsRefused_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("target");
    for (const char* item : {"&Export Audio...", "Export &MIDI..."}) {
        // Makes "Export Audio" out of "&Export Audio..." for readable row names.
        const QString name = QString(item).remove('&').remove("...");
        QTest::newRow(qPrintable(name + ", the pattern")) << item << "render-groove.beat";
        QTest::newRow(qPrintable(name + ", a hard link")) << item << "hard";
        QTest::newRow(qPrintable(name + ", a symbolic link")) << item << "soft";
        // The pattern's file was removed after it was opened: its name is still the pattern's.
        QTest::newRow(qPrintable(name + ", gone from disk")) << item << "";
    }
}

// The file dialog asks only whether to replace "a file"; the export then says that the file is
// the open pattern, and writes nothing, not even where the pattern's file has gone.
void ExportTest::exportOntoThePatternIsRefused() {
    QFETCH(QString, item);
    QFETCH(QString, target);
    Rig rig;
    const QString pattern = rig.dir.filePath("render-groove.beat");
    const QByteArray bytes = Contents(pattern);
    // With the suffix the file dialog would give them.
    const QString suffix = item.contains("Audio") ? ".wav" : ".mid";
    // The links carry the suffix already, so the chosen path is the link itself and not a new name
    // beside it.
    QVERIFY(QFile::link(pattern, rig.dir.filePath("soft" + suffix)));
    // QFile::link makes a symbolic link on Unix, so the hard link needs the system call.
    QVERIFY(::link(QFile::encodeName(pattern).constData(),
                   QFile::encodeName(rig.dir.filePath("hard" + suffix)).constData()) == 0);
    if (target.isEmpty()) {
        // Removed after the links were made: the symbolic one then points at nothing, while the
        // hard one still holds the contents.
        QVERIFY(QFile::remove(pattern));
        target = "render-groove.beat";
    } else if (!target.endsWith(".beat")) {
        target += suffix;
    }
    // QDir::System is needed to list a symbolic link whose target is gone; without it the link
    // could vanish unnoticed.
    const QStringList before = QDir(rig.dir.path()).entryList(QDir::Files | QDir::System);
    const QString chosen = rig.dir.filePath(target);
    QString message;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool askedForPasses = false;
    int replaceQuestions = 0;
    // Handles two kinds of message box and tells them apart by the Yes button. It is a
    // std::function so that it can arm itself again: the file dialog's replace question is
    // followed by the export's own message.
    std::function<void(QMessageBox*)> answer = [&](QMessageBox* box) {
        if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
            ++replaceQuestions;  // the file dialog's own, for a file that is there
            // Armed before the click, as that click lets the file dialog go on to whatever comes
            // next.
            WhenModal<QMessageBox>(answer);
            yes->click();
            return;
        }
        message = box->text();
        icon = box->icon();
        box->button(QMessageBox::Ok)->click();
    };
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        dialog->selectFile(chosen);
        WhenModal<QMessageBox>(answer);
        // The refusal must come before this question. It is answered all the same, so that a wrong
        // order ends in a failed check and not in a dialog that waits for ever.
        WhenModal<QInputDialog>([&](QInputDialog* passes) {
            askedForPasses = true;
            passes->accept();
        });
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog's own, as OK does
    });
    rig.FileItem(item)->trigger();
    QVERIFY2(message.startsWith("Cannot write \""), qPrintable(message));
    QVERIFY2(message.endsWith("\": it is the pattern, which must not be written over."),
             qPrintable(message));
    QCOMPARE(icon, QMessageBox::Warning);
    // One question where the chosen name exists, none where the pattern's file was removed.
    QCOMPARE(replaceQuestions, QFile::exists(chosen) ? 1 : 0);
    QVERIFY(!askedForPasses);
    QCOMPARE(QDir(rig.dir.path()).entryList(QDir::Files | QDir::System), before);
    if (QFile::exists(pattern)) {
        // The same bytes as at the start, whichever name the export was aimed at.
        QCOMPARE(Contents(pattern), bytes);
    }
    // Writing through a temporary file and renaming it could have replaced the link with a plain
    // file.
    QVERIFY(QFileInfo(rig.dir.filePath("soft" + suffix)).isSymLink());
    QVERIFY(!rig.doc.IsModified());
}

// Two targets that cannot be written, a folder and a path that goes through a plain file, and a
// soundfont with nothing in it.
void ExportTest::failedRenderClosesItsProgressFirst_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("soundfont");
    QTest::newRow("target is a folder") << "folder.wav"
                                        << "";
    QTest::newRow("target under a file") << "notes.txt/out.wav"
                                         << "";
    QTest::newRow("empty soundfont") << "out.wav"
                                     << "empty.sf2";
}

void ExportTest::failedRenderClosesItsProgressFirst() {
    // Failures that come at once: the progress box must not show up late over the message
    // and hold it (tests run as root, so a read-only folder would not fail).
    QFETCH(QString, target);
    QFETCH(QString, soundfont);
    Rig rig;
    QVERIFY(QDir(rig.dir.path()).mkdir("folder.wav"));
    // Opening for writing creates the file, and the temporary object closes it at once with no
    // bytes in it.
    QFile(rig.dir.filePath("empty.sf2")).open(QIODevice::WriteOnly);
    // Lists folders as well, since one of the targets is a folder that has to survive.
    const QStringList files =
        QDir(rig.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QByteArray notes = Contents(rig.dir.filePath("notes.txt"));
    sound::RenderOptions options;
    if (!soundfont.isEmpty()) {
        options.soundfont = rig.dir.filePath(soundfont).toStdString();
    }
    QString message;
    QStringList progressShown;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        // Longer than the progress dialog's delay.
        QTest::qWait(800);
        // Looks through all the top-level windows, because a late progress box need not be the
        // active one to be in the way.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QProgressDialog*>(widget) && widget->isVisible()) {
                progressShown << qobject_cast<QProgressDialog*>(widget)->labelText();
            }
        }
        // The message has to remain the active modal widget, or its button could not be reached by
        // the user.
        QCOMPARE(QApplication::activeModalWidget(), box);
        message = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    QVERIFY(!RenderAudioFile(&rig.frame, rig.doc, options, rig.dir.filePath(target)));
    QCOMPARE(progressShown, QStringList());
    QVERIFY(!message.isEmpty());
    // The message must name the cause: the soundfont if one was given, otherwise the first part of
    // the target, which is "notes.txt" for "notes.txt/out.wav".
    QVERIFY2(message.contains(soundfont.isEmpty() ? target.section('/', 0, 0) : soundfont),
             qPrintable(message));
    // Neither a partial output nor a temporary file may be left behind.
    QCOMPARE(QDir(rig.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), files);
    QCOMPARE(Contents(rig.dir.filePath("notes.txt")), notes);
    QVERIFY(rig.frame.isVisible());
}

// Stopping at the limit counts as a result and not as a failure: the call returns true, the file
// is written, and the message has the information icon instead of the warning one.
void ExportTest::timeLimitShowsAWarning() {
    // The endless pattern never ends a pass: the render stops at the time limit and says so.
    Rig rig("render-endless.beat");
    const QString path = rig.dir.filePath("endless.wav");
    sound::RenderOptions options;
    options.timeLimitMs = 2000;
    QString message;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Armed before the render, which shows the message before it returns.
    AnswerMessageBox(&message, &icon);
    QVERIFY(RenderAudioFile(&rig.frame, rig.doc, options, path));
    QVERIFY(!message.isEmpty());
    QCOMPARE(icon, QMessageBox::Information);
    QVERIFY(Contents(path).startsWith("RIFF"));
}

QTEST_MAIN(ExportTest)
#include "ExportTest.moc"
