#include "MainFrame.h"

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <iostream>

#include "AboutDlg.h"
#include "ExportActions.h"
#include "FrameGeometry.h"
#include "GridWidget.h"
#include "Icons.h"
#include "InstrumentPanel.h"
#include "MidiPortSink.h"
#include "SoundOutputDlg.h"
#include "TransportPanel.h"

namespace brevanta::gui {

namespace {

constexpr char kTitle[] = "Brevanta";
constexpr char kFilter[] = "Brevanta Files (*.beat)";
constexpr char kExtension[] = "beat";

// The first local file among dropped URLs, or empty.
QString DroppedFile(const QMimeData* data) {
    if (!data || !data->hasUrls()) {
        return {};
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            return url.toLocalFile();
        }
    }
    return {};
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
    auto* gridArea = new QWidget(central);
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

    // The transport panel runs the whole width along the bottom, so that it fits on small
    // screens; the instrument panel stands beside the grid above it.
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    top->addWidget(m_instrumentPanel);
    top->addWidget(gridArea, 1);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(top, 1);
    layout->addWidget(m_transportPanel);
    setCentralWidget(central);

    connect(m_transportPanel, &CTransportPanel::command, this,
            [this](int command) { m_grid->View().OnCommand(command); });
    connect(m_grid, &GridWidget::beatsPerBarTextChanged, this, [this](const QString& text) {
        m_panels.transport.beatsPerBarText = text.toStdString();
        m_transportPanel->ShowState();
    });

    CreateMenus();
    CreateToolBar();
}

CMainFrame::~CMainFrame() = default;

void CMainFrame::CreateMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    QAction* open = file->addAction("&Open...\tCtrl+O", this, &CMainFrame::OnFileOpen);
    open->setShortcut(QKeySequence("Ctrl+O"));
    QAction* save = file->addAction("&Save\tCtrl+S", this, &CMainFrame::OnFileSave);
    save->setShortcut(QKeySequence("Ctrl+S"));
    save->setObjectName("save");
    file->addAction("Save &As...", this, &CMainFrame::OnFileSaveAs);
    file->addAction("Export &Audio...", this, [this] { ExportAudio(this, m_doc, m_settings); });
    file->addAction("Export &MIDI...", this, [this] { ExportMidi(this, m_doc); });
    file->addSeparator();
    file->addAction("E&xit", this, &QWidget::close);

    QMenu* options = menuBar()->addMenu("&Options");
    options->addAction("&Sound Output...", this, &CMainFrame::OnSoundOutput);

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

void CMainFrame::PlaceOnScreen(const QSize& screen) {
    const FrameGeometry frame = MainFrameGeometry(screen.width(), screen.height());
    setFixedSize(frame.width, frame.height);
    move(frame.left, frame.top);
}

void CMainFrame::UpdateBarsFromDocument() {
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
    const FileResult result = m_doc.OnOpenDocument(path.toStdString());
    if (!result.ok) {
        if (!isVisible()) {
            // Started from a command line: say it there too.
            std::cerr << "brevanta: " << result.message << '\n';
        }
        ShowMessage(QString::fromStdString(result.message));
        return false;
    }
    m_settings.AddRecentFile(path);
    UpdateBarsFromDocument();
    return true;
}

void CMainFrame::OpenWithPrompt(const QString& path) {
    if (SaveModified()) {
        OpenDocumentFile(path);
    }
}

bool CMainFrame::SaveModified() {
    if (!m_doc.IsModified()) {
        return true;
    }
    const QString name = m_doc.GetPathName().empty()
                             ? QString("Untitled")
                             : QFileInfo(QString::fromStdString(m_doc.GetPathName())).fileName();
    QMessageBox box(QMessageBox::Warning, kTitle, QString("Save changes to %1?").arg(name),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Yes);
    switch (box.exec()) {
        case QMessageBox::Yes:
            return DoSave(QString::fromStdString(m_doc.GetPathName()));
        case QMessageBox::No:
            return true;
        default:
            return false;
    }
}

bool CMainFrame::DoSave(const QString& path) {
    QString target = path;
    if (target.isEmpty()) {
        QFileDialog dialog(this, "Save As");
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilter(kFilter);
        dialog.setDefaultSuffix(kExtension);
        const QString current = QString::fromStdString(m_doc.GetPathName());
        if (!current.isEmpty()) {
            dialog.selectFile(current);
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return false;
        }
        target = dialog.selectedFiles().constFirst();
    }
    const FileResult result = m_doc.OnSaveDocument(target.toStdString());
    if (!result.ok) {
        // The pattern stays marked modified, so closing still asks.
        ShowMessage(QString::fromStdString(result.message));
        return false;
    }
    m_settings.AddRecentFile(target);
    setWindowTitle(kTitle);
    return true;
}

void CMainFrame::OnFileNew() {
    // The new-document step keeps the pattern; it only forgets the file and the mark.
    if (SaveModified()) {
        m_doc.OnNewDocument();
    }
}

void CMainFrame::OnFileOpen() {
    if (!SaveModified()) {
        return;
    }
    QFileDialog dialog(this, "Open");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(kFilter);
    dialog.setDefaultSuffix(kExtension);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        OpenDocumentFile(dialog.selectedFiles().constFirst());
    }
}

void CMainFrame::OnFileSave() {
    DoSave(QString::fromStdString(m_doc.GetPathName()));
}

void CMainFrame::OnFileSaveAs() {
    DoSave({});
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
    SoundOutputDlg dialog(
        m_settings.Sound(), ports,
        [this] { return QString::fromStdString(m_grid->View().GetMidiOutput().Status()); }, this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const SoundChoice choice = dialog.Choice();
    m_settings.SetSound(choice);
    emit soundOutputChosen(choice);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (!SaveModified()) {
        event->ignore();
        return;
    }
    m_grid->View().OnStop();
    event->accept();
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedFile(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void CMainFrame::dropEvent(QDropEvent* event) {
    const QString file = DroppedFile(event->mimeData());
    if (file.isEmpty()) {
        return;
    }
    event->acceptProposedAction();
    // Not inside the drop: the prompt and any message would hold up the dragging program.
    QMetaObject::invokeMethod(
        this, [this, file] { OpenWithPrompt(file); }, Qt::QueuedConnection);
}

}  // namespace brevanta::gui
