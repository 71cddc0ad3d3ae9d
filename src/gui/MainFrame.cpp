#include "MainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <iostream>

#include "AboutDlg.h"
#include "EditHistory.h"
#include "ExportActions.h"
#include "FrameGeometry.h"
#include "GridScrollArea.h"
#include "GridWidget.h"
#include "Icons.h"
#include "InstrumentPanel.h"
#include "MidiPortSink.h"
#include "RecoveryCopy.h"
#include "SoundOutputDlg.h"
#include "SyncChoice.h"
#include "SyncDlg.h"
#include "TransportPanel.h"

namespace brevanta::gui {

namespace {

constexpr char kTitle[] = "Brevanta";
constexpr char kFilter[] = "Brevanta Files (*.beat)";
constexpr char kExtension[] = "beat";
// Patterns handed over that may wait their turn; one start per file of a selection of a few.
constexpr int kMaxWaitingOpens = 8;
// How often a request that waits looks whether the menu or dialog in its way has closed.
constexpr int kRequestPollMs = 100;

QString DisplayName(const std::string& path) {
    return path.empty() ? QString("Untitled")
                        : QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName();
}

// The first local file among dropped URLs, or empty: folders, other schemes and drops that
// carry no URLs at all open nothing.
QString DroppedFile(const QMimeData* data) {
    if (!data || !data->hasUrls()) {
        return {};
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) {
            return url.toLocalFile();
        }
    }
    return {};
}

// A dropped file is opened, never taken away: the drop answers the dragging program with a
// copy, so that one that honours a move does not delete its file. False when it is no drop
// of ours.
bool AcceptAsCopy(QDropEvent* event) {
    if (DroppedFile(event->mimeData()).isEmpty() || !(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

}  // namespace

CMainFrame::CMainFrame(CBrevantaDoc& doc, MidiSink* sink, AppSettings& settings, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      m_doc(doc),
      m_settings(settings) {
    setWindowTitle(kTitle);
    setWindowIcon(AppIcon());
    setAcceptDrops(true);

    // The view first: it opens the MIDI output and resets the stop point and bar length.
    auto* central = new QWidget(this);
    auto* gridArea = new QWidget;
    m_grid = new GridWidget(doc, sink, gridArea);

    // The panels take the document's values, then their sliders' first draw writes them back.
    m_panels = CreatePanels(doc);
    const int gridTop = fontMetrics().height() + 6;
    m_instrumentPanel = new CInstrumentPanel(m_panels.instruments, doc, gridTop, central);
    m_transportPanel = new CTransportPanel(m_panels.transport, doc, central);

    // The grid on white, below room for the instrument panel's column titles.
    QPalette white = gridArea->palette();
    white.setColor(QPalette::Window, Qt::white);
    gridArea->setPalette(white);
    gridArea->setAutoFillBackground(true);
    auto* gridLayout = new QVBoxLayout(gridArea);
    gridLayout->setContentsMargins(0, gridTop, 0, 0);
    gridLayout->addWidget(m_grid);
    // Room for the widest grid, whatever the bar length, as tall as the panel beside it.
    gridArea->setMinimumSize(kGridRasterWidth, m_instrumentPanel->minimumHeight());

    // The transport panel runs the whole width along the bottom, so that it fits on small
    // screens; the instrument panel stands beside the grid above it, and on a screen too
    // small for both the grid scrolls with the panel following it up and down.
    m_gridScroll = new GridScrollArea(m_instrumentPanel, gridArea, central);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_gridScroll, 1);
    layout->addWidget(m_transportPanel);
    setCentralWidget(central);

    // Everything so far (the panels' first draw) belongs to the pattern as it came.
    m_history = new EditHistory(doc, this);
    m_grid->SetEditHistory(m_history);
    // Every step, undo and save may change what a crash would lose.
    m_recovery = new RecoveryCopy(doc, this);
    connect(&m_history->Stack(), &QUndoStack::indexChanged, m_recovery, &RecoveryCopy::Schedule);
    connect(&m_history->Stack(), &QUndoStack::cleanChanged, m_recovery, &RecoveryCopy::Schedule);
    m_requestTimer = new QTimer(this);
    m_requestTimer->setSingleShot(true);
    m_requestTimer->setInterval(kRequestPollMs);
    connect(m_requestTimer, &QTimer::timeout, this, &CMainFrame::RunRequests);
    connect(m_history, &EditHistory::patternReplaced, this, &CMainFrame::ShowReplacedPattern);
    // Steps of the panels change what the grid's cells are called.
    connect(&m_history->Stack(), &QUndoStack::indexChanged, m_grid,
            &GridWidget::NotifyAccessibility);
    connect(m_transportPanel, &CTransportPanel::command, this, [this](int command) {
        if (m_commandHook && m_commandHook(command)) {
            return;
        }
        {
            const ViewLock::Hold hold(m_doc.Lock());
            EditHistory::Scope scope(m_history);
            m_grid->View().OnCommand(command);
            scope.SetName(QString::fromStdString(m_grid->View().LastEditName()));
        }
        emit commandRun(command);
    });
    RecordPanelEdits();
    connect(m_grid, &GridWidget::beatsPerBarTextChanged, this, [this](const QString& text) {
        m_panels.transport.beatsPerBarText = text.toStdString();
        m_transportPanel->ShowState();
    });

    CreateMenus();
    CreateToolBar();

    // A drop anywhere reaches this window: no box takes a dropped path or text as its text.
    for (QWidget* child : findChildren<QWidget*>()) {
        child->setAcceptDrops(false);
    }

    // Told on the thread that sent the note; the message waits for the event loop.
    const ViewLock::Hold hold(m_doc.Lock());
    m_grid->View().GetMidiOutput().SetFailureFunction([this](const std::string& failure) {
        QMetaObject::invokeMethod(
            this,
            [this, failure] {
                std::cerr << "brevanta: " << failure << '\n';
                ShowMessage(QString::fromStdString("The sound output stopped: " + failure + "."));
            },
            Qt::QueuedConnection);
    });
}

CMainFrame::~CMainFrame() = default;

void CMainFrame::CreateMenus() {
    // Shortcuts belong to the actions, which show them; a name read aloud carries none.
    QMenu* file = menuBar()->addMenu("&File");
    m_fileMenu = file;
    QAction* open = file->addAction("&Open...", this, &CMainFrame::OnFileOpen);
    open->setShortcut(QKeySequence("Ctrl+O"));
    QAction* save = file->addAction("&Save", this, &CMainFrame::OnFileSave);
    save->setShortcut(QKeySequence("Ctrl+S"));
    save->setObjectName("save");
    file->addAction("Save &As...", this, &CMainFrame::OnFileSaveAs);
    file->addAction("&Export Audio...", this, [this] { ExportAudio(this, m_doc, m_settings); });
    file->addAction("Export &MIDI...", this, [this] { ExportMidi(this, m_doc); });
    file->addSeparator();
    m_recentEnd = file->addSeparator();
    file->addAction("E&xit", this, &QWidget::close);
    connect(file, &QMenu::aboutToShow, this, &CMainFrame::UpdateRecentFileMenu);
    UpdateRecentFileMenu();

    CreateEditMenu();

    QMenu* options = menuBar()->addMenu("&Options");
    options->addAction("&Sound Output...", this, &CMainFrame::OnSoundOutput);
    options->addAction("Sy&nc...", this, &CMainFrame::OnSync);

    QMenu* help = menuBar()->addMenu("&Help");
    QAction* about = help->addAction("&About Brevanta", this, &CMainFrame::OnAppAbout);
    about->setObjectName("about");

    // Keys without a menu item: the new-document step and printing.
    auto* newDocument = new QAction("New", this);
    newDocument->setShortcut(QKeySequence("Ctrl+N"));
    connect(newDocument, &QAction::triggered, this, &CMainFrame::OnFileNew);
    addAction(newDocument);
    auto* print = new QAction("Print", this);
    print->setShortcut(QKeySequence("Ctrl+P"));
    connect(print, &QAction::triggered, m_grid, &GridWidget::Print);
    addAction(print);
}

void CMainFrame::CreateEditMenu() {
    QMenu* edit = menuBar()->addMenu("&Edit");
    QUndoStack& stack = m_history->Stack();
    QAction* undo = edit->addAction("&Undo", m_history, &EditHistory::Undo);
    undo->setShortcut(QKeySequence::Undo);
    undo->setObjectName("undo");
    QAction* redo = edit->addAction("&Redo", m_history, &EditHistory::Redo);
    redo->setShortcuts({QKeySequence("Ctrl+Y"), QKeySequence("Ctrl+Shift+Z")});
    redo->setObjectName("redo");
    undo->setEnabled(false);
    redo->setEnabled(false);
    connect(&stack, &QUndoStack::canUndoChanged, undo, &QAction::setEnabled);
    connect(&stack, &QUndoStack::canRedoChanged, redo, &QAction::setEnabled);
    connect(&stack, &QUndoStack::undoTextChanged, undo, [undo](const QString& step) {
        undo->setText(step.isEmpty() ? QString("&Undo") : QString("&Undo %1").arg(step));
    });
    connect(&stack, &QUndoStack::redoTextChanged, redo, [redo](const QString& step) {
        redo->setText(step.isEmpty() ? QString("&Redo") : QString("&Redo %1").arg(step));
    });
}

void CMainFrame::RecordPanelEdits() {
    EditHistory* history = m_history;
    // A slider dragged is one step, taken when it is let go.
    auto slider = [history](QSlider* control, const QString& name) {
        connect(control, &QSlider::valueChanged, history, [history, control, name] {
            if (!control->isSliderDown()) {
                history->Commit(name);
            }
        });
        connect(control, &QSlider::sliderReleased, history,
                [history, name] { history->Commit(name); });
    };
    for (Side side : {Side::Upper, Side::Lower}) {
        for (int slot = 0; slot < kSlots; ++slot) {
            connect(m_instrumentPanel->Selector(slot, side), &QComboBox::activated, history,
                    [history] { history->Commit("Instrument"); });
            slider(m_instrumentPanel->Slider(slot, side), "Volume");
        }
    }
    connect(m_instrumentPanel->SetDefaultButton(), &QPushButton::clicked, history,
            [history] { history->Commit("Set Default"); });
    slider(m_transportPanel->TempoSlider(), "Tempo");
    // Typing a tempo is one step however many keys it takes.
    connect(m_transportPanel->TempoBox(), &QLineEdit::textEdited, history,
            [history] { history->Commit("Tempo", false, EditHistory::kTempoText); });
}

void CMainFrame::ShowReplacedPattern() {
    const ViewLock::Hold hold(m_doc.Lock());
    brevanta::UpdateBarsFromDocument(m_panels, m_doc);
    m_instrumentPanel->ShowState();
    m_transportPanel->ShowState();
    m_grid->View().OnPatternReplaced();
}

void CMainFrame::UpdateRecentFileMenu() {
    for (QAction* action : std::as_const(m_recentActions)) {
        m_fileMenu->removeAction(action);
        action->deleteLater();
    }
    m_recentActions.clear();
    const QStringList files = m_settings.RecentFiles();
    for (int i = 0; i < files.size(); ++i) {
        const QString path = files[i];
        auto* action = new QAction(
            QString("&%1 %2").arg(i + 1).arg(QFileInfo(path).fileName().replace("&", "&&")),
            m_fileMenu);
        action->setToolTip(path);
        connect(action, &QAction::triggered, this, [this, path] { OnOpenRecentFile(path); });
        m_fileMenu->insertAction(m_recentEnd, action);
        m_recentActions << action;
    }
    m_recentEnd->setVisible(!files.isEmpty());
}

void CMainFrame::OnOpenRecentFile(const QString& path) {
    if (!SaveModified()) {
        return;
    }
    if (!OpenDocumentFile(QFile::encodeName(path).toStdString()) && !QFileInfo::exists(path)) {
        m_settings.RemoveRecentFile(path);
        UpdateRecentFileMenu();
    }
}

void CMainFrame::CreateToolBar() {
    m_toolBar = addToolBar("Tool bar");
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->setIconSize(QSize(16, 15));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolBar->setContextMenuPolicy(Qt::PreventContextMenu);
    QAction* save = m_toolBar->addAction(SaveIcon(), "Save", this, &CMainFrame::OnFileSave);
    m_toolBar->addSeparator();
    QAction* about = m_toolBar->addAction(AboutIcon(), "About", this, &CMainFrame::OnAppAbout);
    for (QAction* action : {save, about}) {
        if (QWidget* button = m_toolBar->widgetForAction(action)) {
            button->installEventFilter(this);
            button->setFocusPolicy(Qt::NoFocus);
            button->setAccessibleName(action->text());
        }
    }
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    // The tool bar shows no tool tips.
    if (event->type() == QEvent::ToolTip) {
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

QMenu* CMainFrame::createPopupMenu() {
    // The tool bar has no gripper and cannot be hidden: no menu of bars to hide it with.
    return nullptr;
}

void CMainFrame::PlaceOnScreen(const QSize& screen) {
    PlaceOnScreen(screen, QRect(QPoint(0, 0), screen));
}

void CMainFrame::PlaceOnScreen(const QSize& screen, const QRect& available) {
    m_screenSize = screen;
    m_availableArea = available;
    ApplyPlacement();
}

void CMainFrame::SetStatusLine(QWidget* line) {
    if (line) {
        auto* bar = new QStatusBar(this);
        bar->setSizeGripEnabled(false);
        bar->addWidget(line, 1);
        setStatusBar(bar);
    } else {
        setStatusBar(nullptr);
    }
    if (m_screenSize.isValid()) {
        ApplyPlacement();
    }
}

void CMainFrame::ApplyPlacement() {
    // The formula gives the size with the frame; the frame is known once the window shows.
    m_placedFrame = frameGeometry().size() - size();
    const QSize needed = sizeHint() + m_placedFrame;
    const FrameGeometry frame =
        FitMainFrame(MainFrameGeometry(m_screenSize.width(), m_screenSize.height()), needed.width(),
                     needed.height(),
                     {m_availableArea.x(), m_availableArea.y(), m_availableArea.width(),
                      m_availableArea.height()},
                     style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this));
    setFixedSize(frame.width - m_placedFrame.width(), frame.height - m_placedFrame.height());
    move(frame.left, frame.top);
}

void CMainFrame::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // The window manager framed the window after it was placed: place it again, frame and all.
    if (m_screenSize.isValid() && frameGeometry().size() - size() != m_placedFrame) {
        ApplyPlacement();
    }
}

void CMainFrame::BringToFront() {
    if (isMinimized()) {
        showNormal();
    }
    raise();
    activateWindow();
}

bool CMainFrame::OpenFromShell(const std::string& path, QString* refusal) {
    const bool waiting = std::any_of(
        m_requests.begin(), m_requests.end(),
        [&path](const Request& r) { return r.kind == Request::Kind::Open && r.path == path; });
    if (!path.empty() && !waiting) {
        if (WaitingOpens() >= kMaxWaitingOpens) {
            if (refusal) {
                *refusal = QString("%1 patterns are waiting to open already").arg(WaitingOpens());
            }
            return false;
        }
        Queue({Request::Kind::Open, path});
    }
    BringToFront();
    return true;
}

bool CMainFrame::OpenFromShell(const QString& path) {
    return OpenFromShell(QFile::encodeName(path).toStdString());
}

bool CMainFrame::Busy() const {
    return QApplication::activeModalWidget() || QApplication::activePopupWidget() ||
           m_history->EditInFlight();
}

int CMainFrame::WaitingOpens() const {
    return static_cast<int>(
        std::count_if(m_requests.begin(), m_requests.end(),
                      [](const Request& r) { return r.kind == Request::Kind::Open; }));
}

void CMainFrame::Queue(Request request) {
    m_requests.push_back(std::move(request));
    // Never inside the caller's handler: the prompt runs an event loop of its own.
    m_requestTimer->start(0);
}

void CMainFrame::RunRequests() {
    if (m_requests.empty()) {
        return;
    }
    if (Busy()) {
        // Handled once the menu or dialog in the way is gone, as if it came then.
        m_requestTimer->start(kRequestPollMs);
        return;
    }
    const Request request = std::move(m_requests.front());
    m_requests.pop_front();
    if (request.kind == Request::Kind::Open) {
        OpenWithPrompt(request.path);
    } else {
        close();
    }
    if (!m_requests.empty()) {
        m_requestTimer->start(0);
    }
}

void CMainFrame::CloseUnattended() {
    if (m_closingUnattended) {
        return;
    }
    m_closingUnattended = true;
    std::string error;
    if (!m_recovery->Update(&error)) {
        std::cerr << "brevanta: the unsaved changes could not be kept: " << error << '\n';
    }
    {
        const ViewLock::Hold hold(m_doc.Lock());
        m_grid->View().OnStop();
    }
    // Every menu, dialog and box open ends too, each as if cancelled.
    QCoreApplication::exit(0);
}

void CMainFrame::OfferRecovery() {
    const std::optional<RecoveryCopy::Left> left = m_recovery->TakeLeftCopy();
    if (!left) {
        return;
    }
    QMessageBox box(QMessageBox::Question, kTitle,
                    QString("Brevanta closed without saving \"%1\". Restore the changes?")
                        .arg(DisplayName(left->original)),
                    QMessageBox::Yes | QMessageBox::No, isVisible() ? this : nullptr);
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() != QMessageBox::Yes) {
        m_recovery->Drop(*left);
        return;
    }
    FileResult result;
    {
        const ViewLock::Hold hold(m_doc.Lock());
        result = m_doc.OnOpenDocument(QFile::encodeName(left->copy).toStdString());
        if (result.ok) {
            m_doc.SetPathName(left->original);
            m_doc.SetModifiedFlag(true);
        }
    }
    if (!result.ok) {
        // Kept for a later start: the copy may be readable once the reason is gone.
        ShowMessage(QString::fromStdString(result.message));
        return;
    }
    UpdateBarsFromDocument();
    m_history->ResetUnsaved();
    // This window's own copy takes the place of the one restored.
    if (m_recovery->Update()) {
        m_recovery->Drop(*left);
    }
}

void CMainFrame::UpdateBarsFromDocument() {
    const ViewLock::Hold hold(m_doc.Lock());
    brevanta::UpdateBarsFromDocument(m_panels, m_doc);
    m_instrumentPanel->ShowState();
    m_transportPanel->ShowState();
    m_grid->Redraw();
    setWindowTitle(kTitle);
}

void CMainFrame::ShowMessage(const QString& text) {
    QMessageBox box(QMessageBox::Warning, kTitle, text, QMessageBox::Ok,
                    isVisible() ? this : nullptr);
    box.exec();
}

bool CMainFrame::OpenDocumentFile(const QString& path) {
    return OpenDocumentFile(QFile::encodeName(path).toStdString());
}

bool CMainFrame::OpenDocumentFile(const std::string& path) {
    FileResult result;
    {
        // Playback reads the pattern as it steps, and a recorder that fails on its thread
        // closes its file.
        const ViewLock::Hold hold(m_doc.Lock());
        result = CheckOutputFile(m_grid->View().GetMidiOutput(), path, false);
        if (result.ok) {
            result = m_doc.OnOpenDocument(path);
        }
    }
    if (!result.ok) {
        if (!isVisible()) {
            // Started from a command line: say it there too.
            std::cerr << "brevanta: " << result.message << '\n';
        }
        ShowMessage(QString::fromStdString(result.message));
        return false;
    }
    m_settings.AddRecentFile(QFile::decodeName(QByteArray::fromStdString(path)));
    UpdateRecentFileMenu();
    UpdateBarsFromDocument();
    m_history->Reset();
    m_recovery->Update();
    return true;
}

void CMainFrame::OpenWithPrompt(const std::string& path) {
    if (SaveModified()) {
        OpenDocumentFile(path);
    }
}

bool CMainFrame::SaveModified() {
    if (!m_doc.IsModified()) {
        return true;
    }
    QMessageBox box(QMessageBox::Warning, kTitle,
                    QString("Save changes to %1?").arg(DisplayName(m_doc.GetPathName())),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Yes);
    if (const int waiting = WaitingOpens(); waiting > 0) {
        box.setInformativeText(waiting == 1
                                   ? QString("Another pattern is waiting to open.")
                                   : QString("%1 more patterns are waiting to open.").arg(waiting));
    }
    switch (box.exec()) {
        case QMessageBox::Yes:
            return DoSave(QFile::decodeName(QByteArray::fromStdString(m_doc.GetPathName())));
        case QMessageBox::No:
            m_recovery->Discard();
            return true;
        default:
            return false;
    }
}

bool CMainFrame::DoSave(const QString& path) {
    return DoSave(QFile::encodeName(path).toStdString());
}

bool CMainFrame::DoSave(const std::string& path) {
    std::string target = path;
    if (target.empty()) {
        QFileDialog dialog(this, "Save As");
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilter(kFilter);
        dialog.setDefaultSuffix(kExtension);
        if (!m_doc.GetPathName().empty()) {
            dialog.selectFile(QFile::decodeName(QByteArray::fromStdString(m_doc.GetPathName())));
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return false;
        }
        target = QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString();
    }
    FileResult result;
    {
        // A recorder that fails on playback's thread closes its file.
        const ViewLock::Hold hold(m_doc.Lock());
        result = CheckOutputFile(m_grid->View().GetMidiOutput(), target, true);
    }
    if (result.ok) {
        // No lock: a save reads nothing that playback's thread writes (it writes only the
        // repeats' pass counters and the view), and the disk may keep it waiting.
        result = m_doc.OnSaveDocument(target);
    }
    if (!result.ok) {
        // The pattern stays marked modified, so closing still asks.
        ShowMessage(QString::fromStdString(result.message));
        return false;
    }
    m_settings.AddRecentFile(QFile::decodeName(QByteArray::fromStdString(target)));
    UpdateRecentFileMenu();
    m_history->SetSaved();
    m_recovery->Update();
    setWindowTitle(kTitle);
    return true;
}

void CMainFrame::OnFileNew() {
    // The new-document step keeps the pattern; it only forgets the file and the mark.
    if (SaveModified()) {
        m_doc.OnNewDocument();
        m_history->SetSaved();
        m_recovery->Update();
    }
}

void CMainFrame::OnFileOpen() {
    // The file first: cancelling the dialog leaves the pattern as it was, unsaved and unasked.
    QFileDialog dialog(this, "Open");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(kFilter);
    dialog.setDefaultSuffix(kExtension);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        OpenWithPrompt(QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString());
    }
}

void CMainFrame::OnFileSave() {
    DoSave(m_doc.GetPathName());
}

void CMainFrame::OnFileSaveAs() {
    DoSave(std::string());
}

void CMainFrame::OnAppAbout() {
    CAboutDlg dialog(this);
    dialog.exec();
}

void CMainFrame::OnSoundOutput() {
    QStringList ports;
    for (const sound::MidiPortInfo& port : sound::ListMidiPorts().ports) {
        ports << QString::fromStdString(port.name);
    }
    SoundOutputDlg dialog(m_settings.Sound(), ports, this);
    dialog.SetStatusSource([this] { return SoundStatusLine(m_grid->View().GetMidiOutput()); });
    if (const SinkStatus playing = m_grid->View().GetMidiOutput().Status();
        playing.problem.empty() && playing.rate > 0) {
        dialog.SetPlaying(QString::fromStdString(playing.driver), playing.rate);
    }
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const SoundChoice choice = dialog.Choice();
    m_settings.SetSound(choice);
    emit soundOutputChosen(choice);
}

void CMainFrame::OnSync() {
    QStringList ports;
    for (const std::string& port : sync::MidiClockPorts()) {
        ports << QString::fromStdString(port);
    }
    SyncDlg dialog(m_syncInUse, ports, this);
    if (dialog.exec() == QDialog::Accepted) {
        emit syncChosen(dialog.Choice());
    }
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (Busy()) {
        // Asked again once the menu or dialog open now has closed.
        event->ignore();
        if (std::none_of(m_requests.begin(), m_requests.end(),
                         [](const Request& r) { return r.kind == Request::Kind::Close; })) {
            Queue({Request::Kind::Close, {}});
        }
        return;
    }
    if (!SaveModified()) {
        event->ignore();
        return;
    }
    {
        const ViewLock::Hold hold(m_doc.Lock());
        m_grid->View().OnStop();
    }
    event->accept();
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    AcceptAsCopy(event);
}

void CMainFrame::dragMoveEvent(QDragMoveEvent* event) {
    AcceptAsCopy(event);
}

void CMainFrame::dropEvent(QDropEvent* event) {
    if (!AcceptAsCopy(event)) {
        return;
    }
    // Not inside the drop: the prompt and any message would hold up the dragging program.
    Queue({Request::Kind::Open, QFile::encodeName(DroppedFile(event->mimeData())).toStdString()});
}

}  // namespace brevanta::gui
