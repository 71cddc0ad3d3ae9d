#pragma once

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUndoStack>
#include <functional>

#include "AppSettings.h"
#include "BrevantaDoc.h"
#include "EditHistory.h"
#include "GridWidget.h"
#include "InstrumentPanel.h"
#include "MainFrame.h"
#include "RecorderSink.h"
#include "RecoveryCopy.h"
#include "TransportPanel.h"

namespace brevanta::gui::test {

// A test program's settings and state (recovery copies), in a folder of its own rather than
// the user's, with no output or soundfont taken from the environment, but for the test
// soundfont that stands in for a system one where none is installed. Enter() in
// initTestCase(), Clear() in init().
class PrivateSettings {
  public:
    bool Enter() {
        if (!m_folder.isValid()) {
            return false;
        }
        qputenv("XDG_CONFIG_HOME", m_folder.path().toUtf8());
        qputenv("XDG_STATE_HOME", m_folder.filePath("state").toUtf8());
        qunsetenv("BREVANTA_MIDI_OUT");
        if (qgetenv("BREVANTA_SOUNDFONT") != BREVANTA_TEST_SOUNDFONT) {
            qunsetenv("BREVANTA_SOUNDFONT");
        }
        return true;
    }
    static void Clear() {
        QSettings(kSettingsOrganisation, kSettingsApplication).clear();
        QDir(RecoveryCopy::Folder()).removeRecursively();
    }

  private:
    QTemporaryDir m_folder;
};

// The owner of the answers a test has set up but that have not run yet. They refer to the
// test's own objects, so they must not outlive it: DropPendingAnswers() in cleanup().
inline QObject*& AnswerContext() {
    static QObject* context = new QObject;
    return context;
}

// Forgets the answers still waiting and closes what a failed test left open, so that a
// failure stays in its own test case.
inline void DropPendingAnswers() {
    delete AnswerContext();
    AnswerContext() = new QObject;
    for (int left = 10; left > 0 && QApplication::activeModalWidget(); --left) {
        QApplication::activeModalWidget()->hide();
    }
    if (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
    }
}

// Runs action on the open pop-up menu as soon as one shows; for menus that open inside a
// handler and wait there until they close.
inline void WhenPopup(std::function<void(QMenu*)> action, int triesLeft = 200) {
    QTimer::singleShot(5, AnswerContext(), [action = std::move(action), triesLeft]() mutable {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            action(menu);
            if (QTest::currentTestFailed() && menu->isVisible()) {
                menu->close();
            }
        } else if (triesLeft > 0) {
            WhenPopup(std::move(action), triesLeft - 1);
        } else {
            QTest::qFail("no pop-up menu opened", __FILE__, __LINE__);
        }
    });
}

// The same for a modal window (a dialog or a message box), within about 5 s: the file dialog
// may take more than a second to open on a busy machine.
template <typename Window>
void WhenModal(std::function<void(Window*)> action, int triesLeft = 1000) {
    QTimer::singleShot(5, AnswerContext(), [action = std::move(action), triesLeft]() mutable {
        if (auto* window = qobject_cast<Window*>(QApplication::activeModalWidget())) {
            action(window);
            // A check that failed in the answer must not leave the test waiting on the window.
            if (QTest::currentTestFailed() && window->isVisible()) {
                window->hide();
            }
        } else if (triesLeft > 0) {
            WhenModal<Window>(std::move(action), triesLeft - 1);
        } else {
            // Another kind may be open instead: say which, and close it, or the test waits on
            // it for ever.
            QWidget* other = QApplication::activeModalWidget();
            const QByteArray seen =
                other ? QByteArray("no modal window of the awaited kind opened, but a ") +
                            other->metaObject()->className() + " \"" +
                            other->windowTitle().toUtf8() + "\""
                      : QByteArray("no modal window opened");
            QTest::qFail(seen.constData(), __FILE__, __LINE__);
            if (other) {
                other->hide();
            }
        }
    });
}

inline QStringList ItemTexts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        texts << action->text();
    }
    return texts;
}

// Clicks the item with this text as a user would; closes the menu when there is none.
inline void ChooseItem(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            return;
        }
    }
    menu->close();
}

inline QRgb PixelOf(const QImage& image, int x, int y) {
    return image.pixel(x, y) & 0xFFFFFFu;
}

inline QString DataPath(const QString& name) {
    return QString(BREVANTA_TEST_DATA) + "/" + name;
}

inline QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A shown main window whose notes go to a recorder file: on a new pattern, or on a copy of a
// test pattern in a folder of its own.
struct WindowRig {
    QTemporaryDir dir;
    AppSettings settings;
    CBrevantaDoc doc;
    sound::RecorderSink sink{dir.filePath("notes.txt").toStdString()};
    CMainFrame frame{doc, &sink, settings};

    explicit WindowRig(const char* pattern = nullptr) {
        if (!pattern) {
            doc.OnNewDocument();
        } else if (const QString copy = dir.filePath(QString(pattern));
                   !QFile::copy(DataPath(pattern), copy) || !frame.OpenDocumentFile(copy)) {
            qFatal("could not open the test pattern");
        }
        frame.PlaceOnScreen(QSize(1920, 1080));
        frame.show();
        if (!QTest::qWaitForWindowExposed(&frame)) {
            qFatal("the main window did not show");
        }
    }

    GridWidget& Grid() { return frame.Grid(); }
    CInstrumentPanel& Instruments() { return frame.InstrumentPanel(); }
    CTransportPanel& Transport() { return frame.TransportPanel(); }
    QComboBox* Selector(int slot, Side side) { return Instruments().Selector(slot, side); }
    QSlider* Slider(int slot, Side side) { return Instruments().Slider(slot, side); }
    QLineEdit* TempoBox() { return Transport().TempoBox(); }

    QAction* MenuItem(const QString& menu, const QString& item) {
        for (const QAction* title : frame.menuBar()->actions()) {
            if (title->text() == menu) {
                for (QAction* action : title->menu()->actions()) {
                    if (action->text() == item) {
                        return action;
                    }
                }
            }
        }
        qFatal("no menu item %s > %s", qPrintable(menu), qPrintable(item));
    }

    void Click(int x, int y) { QTest::mouseClick(&Grid(), Qt::LeftButton, {}, QPoint(x, y)); }
    // Right-clicks the grid and picks an item of the menu that opens.
    void Choose(int x, int y, const QString& item) {
        QTest::mouseMove(&Grid(), QPoint(x, y));
        WhenPopup([item](QMenu* menu) { ChooseItem(menu, item); });
        QTest::mouseClick(&Grid(), Qt::RightButton, {}, QPoint(x, y));
    }
    void Press(int command) { Transport().Button(command)->click(); }
    // A key as the user presses it, to the window (active again after menus and dialogs).
    void Key(QKeySequence key) {
        if (!frame.isActiveWindow()) {
            frame.activateWindow();
            if (!QTest::qWaitForWindowActive(&frame)) {
                qFatal("the main window did not become active");
            }
        }
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &frame;
        QTest::keySequence(target, key);
    }
    int Steps() { return frame.History().Stack().count(); }

    // Replaces the tempo box's whole text as a paste would.
    void ReplaceTempoText(const QString& text) {
        TempoBox()->setFocus();
        TempoBox()->selectAll();
        TempoBox()->insert(text);
    }
    void TypeInTempoBox(const QString& keys) { QTest::keyClicks(TempoBox(), keys); }
};

}  // namespace brevanta::gui::test
