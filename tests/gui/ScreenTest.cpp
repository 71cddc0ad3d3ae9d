// The main window on real screens: an X server (Xvfb) with one screen per size, and a probe
// run of this program on each that starts the window as the program does and checks it.
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <functional>
#include <iostream>
#include <set>
#include <vector>

#include "BrevantaApp.h"
#include "BrevantaView.h"
#include "GridScrollArea.h"
#include "GridWidget.h"
#include "GuiTestUtil.h"
#include "InstrumentPanel.h"
#include "MainFrame.h"
#include "TransportPanel.h"
#include "XServer.h"

using namespace brevanta;
using namespace brevanta::gui;
using namespace brevanta::gui::test;

namespace {

// The probe: runs on the X server's screen, reports every fault on stderr.

int g_faults = 0;

// Prints the fault and goes on, so one run reports every fault it gets to. The probe functions
// turn a count above 0 into exit status 1, and the parent test shows this stderr text as its
// failure message.
void Fault(const QString& text) {
    std::cerr << "FAULT: " << text.toStdString() << '\n';
    ++g_faults;
}

// Buttons and labels give their text; a widget of another class shows empty quotes after its class
// name. The position is in the window's coordinates, not the parent's, so two reports can be
// compared directly.
QString Describe(const QWidget* widget) {
    QString text;
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        text = button->text();
    } else if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        text = label->text();
    }
    const QRect at(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    return QString("%1 \"%2\" at %3,%4 %5x%6")
        .arg(widget->metaObject()->className(), text)
        .arg(at.x())
        .arg(at.y())
        .arg(at.width())
        .arg(at.height());
}

// Picks the widgets that the overlap and wholeness checks look at. The casts accept subclasses
// too, so a scroll bar counts as a slider.
bool IsControl(const QWidget* widget) {
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QAbstractSlider*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QLabel*>(widget) || qobject_cast<const QMenuBar*>(widget) ||
           qobject_cast<const GridWidget*>(widget);
}

// The part of a widget that shows: its rectangle in the window's coordinates, cut by every
// widget it lies in.
QRect ShownRect(const QWidget* widget) {
    const QWidget* window = widget->window();
    QRect shown(widget->mapTo(window, QPoint(0, 0)), widget->size());
    // The walk stops short of the window, whose own rectangle is applied in the return. A widget
    // 100 wide at x 750 in a window 800 wide comes out 50 wide; one scrolled wholly out of its
    // viewport comes out empty. Siblings lying on top are not taken into account.
    for (const QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget()) {
        shown &= QRect(up->mapTo(window, QPoint(0, 0)), up->size());
    }
    return shown & window->rect();
}

// xdotool's pointer moves on the X screen it is told, not on the display's default screen,
// and in the screen's own pixels.
QStringList MoveTo(const QPoint& at) {
    const QString display = qEnvironmentVariable("DISPLAY");
    // ":99.3" gives screen "3"; ":99" names no screen and gives "0".
    const QString screen = display.contains('.') ? display.section('.', -1) : QString("0");
    // Qt's points are logical and xdotool's are device pixels: at a scale of 1.25, x 40 becomes
    // 50.
    const qreal scale = QGuiApplication::primaryScreen()->devicePixelRatio();
    return {"mousemove", "--screen", screen, QString::number(qRound(at.x() * scale)),
            QString::number(qRound(at.y() * scale))};
}

// One run of the program's window with the checks on it. The checks use frame, which is null until
// Start() has returned true. home is declared before app, so the app is destroyed first, while its
// settings folder still exists.
struct Probe {
    QTemporaryDir home;
    std::unique_ptr<CBrevantaApp> app;
    CMainFrame* frame = nullptr;

    bool Start() {
        // A probe that hangs still reports.
        QTimer::singleShot(60000, [] {
            // The timer fires only while an event loop runs; a probe stuck outside one is killed
            // by RunProbe after 90 seconds. These 60 seconds lie below that, so the report and
            // status 3 get out first. _Exit runs no destructors, so a hung window cannot hold up
            // the end.
            Fault("the probe timed out");
            std::_Exit(3);
        });
        // Set before the app is constructed, so that it finds a fresh, empty folder from its first
        // line on and neither reads nor changes the settings of whoever runs the test.
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        qputenv("XDG_STATE_HOME", home.path().toUtf8());
        StartOptions options;
        options.sink.midiOut = "none";
        app = std::make_unique<CBrevantaApp>(options);
        if (!app->InitInstance()) {
            Fault("the program did not start");
            return false;
        }
        frame = app->MainFrame();
        if (!QTest::qWaitForWindowExposed(frame)) {
            Fault("the window did not show");
            return false;
        }
        // Exposed only means that the window is on the screen. The wait keeps the event loop
        // running, so that layout and paint events still queued are done before anything is
        // measured.
        QTest::qWait(200);
        return true;
    }

    GridScrollArea& Scroll() { return frame->GridScroll(); }
    GridWidget& Grid() { return frame->Grid(); }

    std::vector<QWidget*> Controls() {
        std::vector<QWidget*> controls;
        for (QWidget* widget : frame->findChildren<QWidget*>()) {
            // isVisible() is also true for a widget that is scrolled out of sight, so callers
            // still need ShownRect() to learn what can be seen of it.
            if (widget->isVisible() && IsControl(widget)) {
                controls.push_back(widget);
            }
        }
        return controls;
    }

    void CheckPlace() {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect frameRect = frame->frameGeometry();
        if (!screen->availableGeometry().contains(frameRect)) {
            Fault(QString("the window %1,%2 %3x%4 leaves the available area")
                      .arg(frameRect.x())
                      .arg(frameRect.y())
                      .arg(frameRect.width())
                      .arg(frameRect.height()));
        }
        // The screen's size is in logical pixels, so this holds for the plain 1920x1080 run and
        // also for 3840x2160 at scale 2. At 1.25 or 1.5 the 1920x1080 screen has another logical
        // size, and this check is passed over.
        if (screen->size() == QSize(1920, 1080) && frameRect != QRect(262, 31, 1441, 931)) {
            Fault("at 1920x1080 the window is not 1441x931 at 262,31");
        }
        // Scroll bars only where the screen is too small for the whole content.
        const QSize needed = frame->sizeHint();
        // For the report of a failure.
        std::cerr << "window " << frameRect.width() << "x" << frameRect.height() << ", content "
                  << needed.width() << "x" << needed.height() << ", scroll bars across/down "
                  << Scroll().horizontalScrollBar()->isVisible() << "/"
                  << Scroll().verticalScrollBar()->isVisible() << '\n';
        const QSize room = screen->availableGeometry().size();
        // Both directions must fit before a bar across counts as a fault: where the height falls
        // short, a bar down takes some of the width, and a bar across may then be needed. A bar
        // down is only printed, never a fault by itself.
        if (Scroll().horizontalScrollBar()->isVisible() && needed.width() <= room.width() &&
            needed.height() <= room.height()) {
            Fault("the grid scrolls although the screen has room for it");
        }
    }

    void CheckNoOverlaps() {
        const std::vector<QWidget*> controls = Controls();
        for (std::size_t i = 0; i < controls.size(); ++i) {
            const QRect a = ShownRect(controls[i]);
            // Starting at i + 1 takes each pair once. A control with nothing showing cannot
            // overlap, so its inner loop does not run at all.
            for (std::size_t j = i + 1; j < controls.size() && !a.isEmpty(); ++j) {
                // A control inside another, such as the line edit of an editable combo box, lies
                // over it by design.
                if (controls[i]->isAncestorOf(controls[j]) ||
                    controls[j]->isAncestorOf(controls[i])) {
                    continue;
                }
                // Rectangles that only touch do not intersect: columns 0 to 9 and 10 to 19 share
                // no pixel.
                if (a.intersects(ShownRect(controls[j]))) {
                    Fault(Describe(controls[i]) + " overlaps " + Describe(controls[j]));
                }
            }
        }
    }

    // Every control shows whole: at once, or (in the scrolling part) once scrolled to it.
    void CheckEveryControlWhole() {
        QScrollBar* vertical = Scroll().verticalScrollBar();
        for (QWidget* control : Controls()) {
            // The grid may be larger than the viewport and then never shows whole;
            // CheckGridReachable() tests it cell by cell instead.
            if (qobject_cast<GridWidget*>(control)) {
                continue;
            }
            const QRect whole(control->mapTo(frame, QPoint(0, 0)), control->size());
            if (Scroll().Header()->isAncestorOf(control)) {
                const int top = control->mapTo(Scroll().Header(), QPoint(0, 0)).y();
                // Aims to leave 4 pixels above the control: a top of 100 scrolls to 96. The scroll
                // bar clamps the value to its range, so a top of 2 gives 0 rather than -2.
                vertical->setValue(top - 4);
                QApplication::processEvents();
                // Measured again because scrolling moved the control; the rectangle taken before
                // would no longer match even when all of it shows.
                const QRect moved(control->mapTo(frame, QPoint(0, 0)), control->size());
                if (ShownRect(control) != moved) {
                    Fault(Describe(control) + " cannot be scrolled into view whole");
                }
            } else if (ShownRect(control) != whole) {
                Fault(Describe(control) + " is cut off");
            }
        }
        vertical->setValue(0);
    }

    // The grid is drawn with the raster's own colours only: nothing smoothed in between.
    void CheckCrisp() {
        const Raster& raster = Grid().View().GetRaster();
        std::set<QRgb> colours;
        for (int y = 0; y < raster.Height(); ++y) {
            for (int x = 0; x < raster.Width(); ++x) {
                // The mask drops the top byte and keeps the 24 bits of colour, so that alpha plays
                // no part in the comparison with the screen.
                colours.insert(raster.Data()[y * raster.Width() + x] & 0xFFFFFFu);
            }
        }
        // A logical pixel in from each side: at a fractional scale the edges of the grab fall
        // between device pixels, the neighbours' among them.
        const QRect shown =
            ShownRect(&Grid())
                .intersected(QRect(Grid().mapTo(frame, QPoint(0, 0)), Grid().sizeHint()))
                .adjusted(1, 1, -1, -1);
        const QPoint global = frame->mapToGlobal(shown.topLeft());
        // Window 0 is the whole screen, so this reads what really arrived there after scaling, not
        // what the widget would paint into a pixmap. The rectangle goes in as logical pixels, and
        // the image comes back in device pixels.
        const QImage image =
            QGuiApplication::primaryScreen()
                ->grabWindow(0, global.x(), global.y(), shown.width(), shown.height())
                .toImage();
        // 400 logical pixels at a scale of 1.5 should give 600. One pixel either way is allowed
        // for rounding.
        const int expectedWidth = qRound(shown.width() * frame->devicePixelRatioF());
        if (std::abs(image.width() - expectedWidth) > 1) {
            Fault(QString("the grab is %1 pixels wide, not %2")
                      .arg(image.width())
                      .arg(expectedWidth));
        }
        int strange = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // The increment runs only for a pixel whose colour is not in the set, so strange
                // counts those pixels, and the comparison with 0 lets only the first one be
                // printed.
                if (colours.count(PixelOf(image, x, y)) == 0 && strange++ == 0) {
                    std::cerr << "the first at " << x << "," << y << ": " << std::hex
                              << PixelOf(image, x, y) << std::dec << '\n';
                }
            }
        }
        if (strange > 0) {
            Fault(QString("%1 pixels of the grid are in colours the grid does not draw (blurred)")
                      .arg(strange));
        }
    }

    // Where the grid scrolls up and down, the real wheel over it does that.
    void CheckWheel() {
        QScrollBar* vertical = Scroll().verticalScrollBar();
        // Without a scroll bar, or without xdotool, there is nothing to try, and that is no fault.
        if (!vertical->isVisible() || QStandardPaths::findExecutable("xdotool").isEmpty()) {
            return;
        }
        vertical->setValue(0);
        const QPoint at = Grid().mapToGlobal(QPoint(40, 40));
        // X reports a wheel turn downwards as button 5. execute() blocks until xdotool has ended;
        // the window handles the clicks afterwards, while qWaitFor() runs the event loop.
        QProcess::execute("xdotool", MoveTo(at) + QStringList{"click", "5", "click", "5"});
        if (!QTest::qWaitFor([vertical] { return vertical->value() > 0; }, 3000)) {
            Fault("the wheel over the grid does not scroll it");
        }
        vertical->setValue(0);
    }

    // The last used column of both strips scrolls into view, nothing covers it, and it takes
    // a click; so does the first.
    void CheckGridReachable() {
        CBrevantaDoc& doc = app->Document();
        for (int column : {1, doc.UsedColumns()}) {
            for (int row : {kUpperStrip, kStoredRows}) {
                // Rows and columns count from 1, and the point is the middle of the cell: column 3
                // lies at 2 * kCell + kCell / 2.
                const QPoint box((column - 1) * kCell + kCell / 2, (row - 1) * kCell + kCell / 2);
                const QPoint inContent = Grid().mapTo(Scroll().widget(), box);
                // Takes coordinates of the scrolled content, not of the grid, hence the mapping
                // above. The margin of one cell on each side brings the whole cell into view, not
                // just its middle.
                Scroll().ensureVisible(inContent.x(), inContent.y(), kCell, kCell);
                QApplication::processEvents();
                const QPoint global = Grid().mapToGlobal(box);
                // widgetAt() returns the topmost widget at that point of the screen, so a cell
                // that is covered or outside the viewport fails here. The check is needed because
                // mouseClick() below hands its events straight to the grid and would succeed even
                // on a hidden cell.
                if (QApplication::widgetAt(global) != &Grid()) {
                    Fault(QString("row %1 column %2 cannot be reached").arg(row).arg(column));
                    continue;
                }
                QTest::mouseClick(&Grid(), Qt::LeftButton, {}, box);
                if (doc.Box(row, column) != 1) {
                    Fault(QString("a click on row %1 column %2 did not select it")
                              .arg(row)
                              .arg(column));
                }
            }
        }
    }
};

int RunWindowProbe() {
    Probe probe;
    if (!probe.Start()) {
        return 1;
    }
    probe.CheckPlace();
    probe.CheckNoOverlaps();
    probe.CheckCrisp();
    probe.CheckEveryControlWhole();
    probe.CheckWheel();
    // Comes last because its clicks change the pattern and it leaves the grid scrolled.
    probe.CheckGridReachable();
    return g_faults == 0 ? 0 : 1;
}

// Drags a pattern file with the real pointer (xdotool) from a source window onto the tempo
// box: first onto a changed pattern, where Cancel in the prompt keeps it, then again.
int RunDropProbe() {
    Probe probe;
    if (!probe.Start()) {
        return 1;
    }
    const QString file = QString(BREVANTA_TEST_DATA) + "/panel-values.beat";
    QWidget source;
    source.setWindowTitle("drag source");
    // Puts the source just inside the frame's right edge: with that edge at 1000 it covers x 940
    // to 989, which keeps it on the screen wherever the frame is.
    source.setGeometry(probe.frame->frameGeometry().right() - 60, 40, 50, 50);
    source.show();
    (void)QTest::qWaitForWindowExposed(&source);
    // Turns a pointer move with the left button held into a drag of the file, as a file manager
    // would start one.
    struct Starter : QObject {
        QString path;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::MouseMove &&
                (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton)) {
                // Qt deletes the QDrag itself once the drag is over, and the drag owns its mime
                // data, so neither is deleted here.
                auto* drag = new QDrag(watched);
                auto* data = new QMimeData;
                data->setUrls({QUrl::fromLocalFile(path)});
                // The path goes along as plain text too, which a line edit would normally insert
                // when it is dropped there. The checks of the tempo box below would notice that.
                data->setText(path);
                drag->setMimeData(data);
                // Runs an event loop of its own and returns only when the drag has ended.
                drag->exec(Qt::CopyAction | Qt::MoveAction);
                return true;
            }
            return false;
        }
    } starter;
    starter.path = file;
    source.installEventFilter(&starter);

    QLineEdit* tempo = probe.frame->TransportPanel().TempoBox();
    const auto dragOnce = [&] {
        // Both points are worked out anew for each drag, in case a window has moved or changed its
        // layout since the last one.
        const QPoint from = source.mapToGlobal(source.rect().center());
        const QPoint to = tempo->mapToGlobal(tempo->rect().center());
        QProcess xdotool;
        const QStringList pause = {"sleep", "0.3"};
        // One xdotool run does the whole gesture. The short move after the press is what starts
        // the drag, and the target is approached in two steps, 2 pixels apart, so that it sees
        // movement and not only the pointer's arrival. It is started without blocking, because
        // this process has to handle the pointer events meanwhile.
        xdotool.start("xdotool", MoveTo(from) + pause + QStringList{"mousedown", "1"} + pause +
                                     MoveTo(from + QPoint(-20, 20)) + pause +
                                     MoveTo(to + QPoint(2, 0)) + pause + MoveTo(to) + pause +
                                     QStringList{"mouseup", "1"});
        if (!QTest::qWaitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 20000)) {
            xdotool.kill();
            Fault("xdotool did not finish");
        }
    };

    CBrevantaDoc& doc = probe.app->Document();
    // Written straight into the document, so the flag has to be set by hand; without it the drop
    // would open the file and ask nothing.
    doc.Box(3, 3) = 1;
    doc.SetModifiedFlag();
    QString question;
    // The prompt comes once the drag has ended: a few seconds.
    WhenModal<QMessageBox>(
        [&question](QMessageBox* box) {
            // The text also serves as the sign that the box appeared: it stays empty until then,
            // and the wait after the drag looks for that. The handler is set up before the drag
            // because a modal box runs its own loop until it is answered.
            question = box->text();
            box->button(QMessageBox::Cancel)->click();
        },
        4000);
    dragOnce();
    if (!QTest::qWaitFor([&] { return !question.isEmpty(); }, 5000)) {
        Fault("a drop on a changed pattern did not ask to save it");
    }
    QTest::qWait(200);
    // Three signs that the old pattern is still there: it counts as changed, its box is still set,
    // and it has not taken on the dropped file's path.
    if (!doc.IsModified() || doc.Box(3, 3) != 1 || !doc.GetPathName().empty()) {
        Fault("Cancel in the prompt after a drop did not keep the pattern");
    }
    // 70 is the tempo from before the drop. The box and the document are both checked, since
    // dropped text could alter what is shown without reaching the document.
    if (tempo->text() != "70" || doc.m_tempo != 70) {
        Fault("the drop changed the tempo box to \"" + tempo->text() + "\"");
    }

    // With the flag cleared the second drop has nothing to ask about and should open the file
    // directly.
    doc.SetModifiedFlag(false);
    dragOnce();
    if (!QTest::qWaitFor([&] { return QString::fromStdString(doc.GetPathName()) == file; }, 5000)) {
        Fault("a file dragged onto the tempo box did not open");
    }
    if (tempo->text() != "15" || doc.m_tempo != 15) {
        Fault("after the drop the tempo box shows \"" + tempo->text() + "\", not the file's 15");
    }
    return g_faults == 0 ? 0 : 1;
}

// The test: starts the X server and runs the probe on each screen.

// One X screen per size; the 1920x1080 screen also serves the scaled runs.
const QStringList kScreenSizes = {"800x600",  "1024x768",  "1280x720",
                                  "1366x768", "1920x1080", "3840x2160"};

// The parent side: it shows no window itself but starts this same program again as a probe for
// every row. Display and scale factor are fixed when a QApplication starts, so each combination
// needs a process of its own.
class ScreenTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void windowFitsTheScreen_data();
    void windowFitsTheScreen();
    void aRealDropOnTheTempoBoxOpensTheFile();

  private:
    // Returns what the probe wrote to stderr. status gets its exit code, or -1 when it crashed or
    // had to be killed.
    QString RunProbe(const QString& mode, int screen, const QString& scale, int* status);

    XServer m_server;
    QString m_display;
    QTemporaryDir m_runtime;
};

void ScreenTest::initTestCase() {
    // A skip in initTestCase() skips all the tests of the class, so none of them has to ask for
    // the server again.
    if (!XServer::Installed()) {
        QSKIP("Xvfb is not installed (scripts/setup.sh installs it)");
    }
    QStringList screens;
    for (int i = 0; i < kScreenSizes.size(); ++i) {
        // A size's index in the list is its X screen number: index 3 gives "-screen 3
        // 1366x768x24". The rows in windowFitsTheScreen_data() and the drop test name screens by
        // these numbers, so a change in the list's order must be made there too.
        screens << "-screen" << QString::number(i) << kScreenSizes[i] + "x24";
    }
    QVERIFY2(m_server.Start(screens), "no X server could be started");
    m_display = m_server.Display();
}

QString ScreenTest::RunProbe(const QString& mode, int screen, const QString& scale, int* status) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Display ":99" and screen 3 give ":99.3". That screen becomes the probe's primary screen, and
    // MoveTo() reads the number back from the same variable.
    environment.insert("DISPLAY", QString("%1.%2").arg(m_display).arg(screen));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    // A runtime folder apart from the user's, so that a probe does not meet a window the user has
    // open.
    environment.insert("XDG_RUNTIME_DIR", m_runtime.path());
    environment.remove("WAYLAND_DISPLAY");
    // Scale factors inherited from the desktop would change the logical sizes; only the row's own
    // scale may apply.
    environment.remove("QT_SCALE_FACTOR");
    environment.remove("QT_SCREEN_SCALE_FACTORS");
    if (!scale.isEmpty()) {
        environment.insert("QT_SCALE_FACTOR", scale);
    }
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QCoreApplication::applicationFilePath(), {"--probe", mode});
    if (!probe.waitForFinished(90000)) {
        probe.kill();
        // Waits for the killed process to be gone, so that whatever it managed to write can still
        // be read for the report.
        probe.waitForFinished();
        *status = -1;
        return "the probe did not finish\n" + QString::fromLocal8Bit(probe.readAllStandardError());
    }
    *status = probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1;
    return QString::fromLocal8Bit(probe.readAllStandardError());
}

// An empty scale leaves Qt's default. A scale shrinks the logical screen: 1920x1080 leaves
// 1536x864 at 1.25 and 1280x720 at 1.5, while 3840x2160 at 2 leaves 1920x1080.
void ScreenTest::windowFitsTheScreen_data() {
    QTest::addColumn<int>("screen");
    QTest::addColumn<QString>("scale");
    QTest::newRow("800x600") << 0 << QString();
    QTest::newRow("1024x768") << 1 << QString();
    QTest::newRow("1280x720") << 2 << QString();
    QTest::newRow("1366x768") << 3 << QString();
    QTest::newRow("1920x1080") << 4 << QString();
    QTest::newRow("1920x1080 at 1.25") << 4 << QString("1.25");
    QTest::newRow("1920x1080 at 1.5") << 4 << QString("1.5");
    QTest::newRow("3840x2160 at 2") << 5 << QString("2");
}

void ScreenTest::windowFitsTheScreen() {
    QFETCH(int, screen);
    QFETCH(QString, scale);
    int status = 0;
    const QString report = RunProbe("window", screen, scale, &status);
    QVERIFY2(status == 0, qPrintable(report));
}

void ScreenTest::aRealDropOnTheTempoBoxOpensTheFile() {
    if (QStandardPaths::findExecutable("xdotool").isEmpty()) {
        QSKIP("xdotool is not installed (scripts/setup.sh installs it)");
    }
    int status = 0;
    // Screen 3 is the 1366x768 one, without a scale factor.
    const QString report = RunProbe("drop", 3, {}, &status);
    QVERIFY2(status == 0, qPrintable(report));
}

}  // namespace

int main(int argc, char** argv) {
    // Decided before any application object exists, since a process can have only one. The probe
    // needs a QApplication on the X screen; the test itself makes do with QCoreApplication and so
    // runs without a display.
    if (argc >= 3 && QByteArray(argv[1]) == "--probe") {
        const QByteArray mode = argv[2];
        QApplication app(argc, argv);
        // Any mode other than "drop" runs the window checks.
        return mode == "drop" ? RunDropProbe() : RunWindowProbe();
    }
    QCoreApplication app(argc, argv);
    ScreenTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ScreenTest.moc"
