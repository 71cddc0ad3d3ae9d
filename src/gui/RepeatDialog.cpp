#include "RepeatDialog.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>
#include <mutex>

#include "BrevantaView.h"
#include "NumericFilter.h"
#include "RepeatDlg.h"

namespace brevanta::gui {

namespace {

// Rounds a * b / c to the nearest integer.
int Scale(int a, int b, int c) {
    return static_cast<int>(std::lround(static_cast<double>(a) * b / c));
}

// The lock of the dialog's view while a handler hands something to it: playback's thread
// steps through the repeats it changes. None for a dialog without a view.
std::unique_lock<ViewLock> HoldView(const CRepeatDlg& dialog) {
    CBrevantaView* view = dialog.View();
    return view ? std::unique_lock<ViewLock>(view->GetDocument().Lock())
                : std::unique_lock<ViewLock>();
}

}  // namespace

QRect DialogUnitsToPixels(const QFontMetrics& metrics, const QRect& units) {
    // The average width of the Latin letters, rounded, as dialog layouts measure it.
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    const int charWidth = (letters / 26 + 1) / 2;
    // The height of a line as Qt lays out wrapped text, which can exceed the font's
    // character height by a rounding; measuring with it keeps as many lines fitting in a
    // label as the layout intends.
    const QRect page(0, 0, 1 << 16, 1 << 16);
    const int charHeight =
        metrics.boundingRect(page, Qt::TextWordWrap, QStringLiteral("X\nX")).height() -
        metrics.boundingRect(page, Qt::TextWordWrap, QStringLiteral("X")).height();
    return {Scale(units.x(), charWidth, 4), Scale(units.y(), charHeight, 8),
            Scale(units.width(), charWidth, 4), Scale(units.height(), charHeight, 8)};
}

// The count box as the numeric filter sees it.
class RepeatDialog::CountBoxText : public NumericEditBox {
  public:
    explicit CountBoxText(QLineEdit& box) : m_box(box) {}

    std::string Text() const override { return m_box.text().toStdString(); }
    // Runs the box's change handler again, nested, before it returns.
    void SetTextCaretAtEnd(const std::string& text) override {
        m_box.setText(QString::fromStdString(text));
        m_box.end(false);
    }

  private:
    QLineEdit& m_box;
};

RepeatDialog::RepeatDialog(CRepeatDlg& dialog, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_dialog(dialog),
      m_countBox(new QLineEdit(this)),
      m_okay(new QPushButton(QStringLiteral("Okay"), this)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this)),
      m_countBoxText(std::make_unique<CountBoxText>(*m_countBox)) {
    setWindowTitle(QStringLiteral("Repeat"));
    setModal(true);

    auto* question =
        new QLabel(QStringLiteral("How many times should it repeat?            (25 max)"), this);
    question->setTextFormat(Qt::PlainText);
    question->setWordWrap(true);
    question->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* hint = new QLabel(QStringLiteral("('2' will play it thrice)"), this);
    hint->setTextFormat(Qt::PlainText);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    const QFontMetrics metrics(font());
    const auto place = [&metrics](QWidget* control, int x, int y, int width, int height) {
        control->setGeometry(DialogUnitsToPixels(metrics, QRect(x, y, width, height)));
    };
    place(m_okay, 31, 84, 50, 14);
    place(m_cancel, 85, 84, 50, 14);
    place(question, 29, 30, 64, 25);
    place(m_countBox, 96, 32, 30, 13);
    place(hint, 39, 60, 105, 9);
    setFixedSize(DialogUnitsToPixels(metrics, QRect(0, 0, 168, 113)).size());

    // Tab order follows the controls' numbers: Okay, Cancel, then the count box.
    setTabOrder(m_okay, m_cancel);
    setTabOrder(m_cancel, m_countBox);
    m_okay->setDefault(true);
    connect(m_okay, &QPushButton::clicked, this, &RepeatDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &RepeatDialog::reject);
    connect(m_countBox, &QLineEdit::textChanged, this, [this] {
        const auto hold = HoldView(m_dialog);
        m_dialog.OnEditChange(*m_countBoxText);
    });

    m_countBox->setText(QString::fromStdString(m_dialog.OnInitDialog()));
    m_countBox->selectAll();
    m_countBox->setFocus();
}

RepeatDialog::~RepeatDialog() = default;

void RepeatDialog::accept() {
    // Adding the repeat changes what playback's thread steps through.
    const auto hold = HoldView(m_dialog);
    if (m_dialog.OnOK(m_countBox->text().toStdString())) {
        QDialog::accept();
        return;
    }
    m_countBox->setFocus();
    m_countBox->selectAll();
}

void RepeatDialog::reject() {
    const auto hold = HoldView(m_dialog);
    if (!m_dialog.IsClosed()) {
        m_dialog.OnCancel();
    }
    QDialog::reject();
}

}  // namespace brevanta::gui
