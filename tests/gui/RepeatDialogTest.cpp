/*
 * Checks RepeatDialog, the Qt window over a CRepeatDlg, in two ways. One test lays the dialog out
 * at three font sizes and compares font metrics with the widgets' rectangles. The other drives it
 * with key strokes and a close, then reads the outcome back from the CRepeatDlg, which outlives
 * the two dialogs built on it in turn. There PrepareToShow runs before each dialog is made.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "RepeatDialog.h"
#include "RepeatDlg.h"

using namespace brevanta;
using namespace brevanta::gui;

namespace {

QLabel* LabelWith(const RepeatDialog& dialog, const QString& prefix) {
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text().startsWith(prefix)) {
            return label;
        }
    }
    return nullptr;
}

}  // namespace

class RepeatDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void laysOutTextsUnclipped_data();
    void laysOutTextsUnclipped();
    void enterConfirmsAndCloseBoxCancels();
};

void RepeatDialogTest::laysOutTextsUnclipped_data() {
    QTest::addColumn<int>("pointSize");
    QTest::newRow("8 pt") << 8;
    QTest::newRow("10 pt") << 10;
    QTest::newRow("14 pt") << 14;
}

// The layout is measured in the font's units, so every text fits at any font size.
void RepeatDialogTest::laysOutTextsUnclipped() {
    QFETCH(int, pointSize);
    QFont font = QApplication::font();
    font.setPointSize(pointSize);
    // Still the original font: the size was set on a copy. The application font has to change
    // before the dialog is built, since the layout takes its units from it.
    const QFont oldFont = QApplication::font();
    QApplication::setFont(font);

    CRepeatDlg dlg;
    RepeatDialog dialog(dlg);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Repeat"));
    QVERIFY(dialog.OkayButton()->isDefault());
    QCOMPARE(dialog.OkayButton()->text(), QStringLiteral("Okay"));
    QCOMPARE(dialog.CancelButton()->text(), QStringLiteral("Cancel"));

    const QFontMetrics metrics(dialog.font());
    QLabel* question = LabelWith(dialog, QStringLiteral("How many times"));
    QLabel* hint = LabelWith(dialog, QStringLiteral("('2'"));
    QVERIFY(question && hint);
    // Wraps the text at the label's present width. The resulting rectangle may be taller than the
    // label, which is how clipped lines show up.
    const QRect wrapped =
        metrics.boundingRect(question->contentsRect(), Qt::TextWordWrap, question->text());
    QVERIFY2(wrapped.height() <= question->contentsRect().height(),
             qPrintable(QStringLiteral("question needs %1 px, has %2")
                            .arg(wrapped.height())
                            .arg(question->contentsRect().height())));
    // Guards the check above: a question that fitted on one line would pass without testing any
    // wrapping.
    QVERIFY(wrapped.height() > metrics.height());  // more than one line
    QVERIFY(metrics.horizontalAdvance(hint->text()) <= hint->contentsRect().width());
    QVERIFY(metrics.height() <= hint->contentsRect().height());
    for (QPushButton* button : {dialog.OkayButton(), dialog.CancelButton()}) {
        QVERIFY(metrics.horizontalAdvance(button->text()) < button->width());
        QVERIFY(!button->geometry().intersects(question->geometry()));
    }
    QVERIFY(!dialog.OkayButton()->geometry().intersects(dialog.CancelButton()->geometry()));
    QVERIFY(!question->geometry().intersects(dialog.CountBox()->geometry()));
    QVERIFY(metrics.horizontalAdvance(QStringLiteral("25")) <
            dialog.CountBox()->contentsRect().width());
    for (const QWidget* child : dialog.findChildren<QWidget*>()) {
        QVERIFY(dialog.rect().contains(child->geometry()));
    }
    QApplication::setFont(oldFont);
}

void RepeatDialogTest::enterConfirmsAndCloseBoxCancels() {
    CRepeatDlg dlg;
    dlg.m_count = 7;
    {
        dlg.PrepareToShow();
        RepeatDialog dialog(dlg);
        dialog.show();
        QCOMPARE(dialog.CountBox()->text(), QStringLiteral("7"));
        // The typed digits must replace the 7 shown: appended to it they would give 712, not the
        // 12 expected below.
        QTest::keyClicks(dialog.CountBox(), QStringLiteral("12"));
        QTest::keyClick(dialog.CountBox(), Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(dlg.IsClosed());
        QCOMPARE(dlg.m_count, 12);
    }
    {
        dlg.PrepareToShow();
        RepeatDialog dialog(dlg);
        dialog.show();
        // The 3 is typed but not confirmed, so m_count has to keep the 12 from the first round.
        QTest::keyClicks(dialog.CountBox(), QStringLiteral("3"));
        QVERIFY(dialog.close());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(dlg.IsClosed());
        QCOMPARE(dlg.m_count, 12);
    }
}

// Supplies main with a QApplication. The moc include after it is needed because the Q_OBJECT class
// is defined in a .cpp file.
QTEST_MAIN(RepeatDialogTest)
#include "RepeatDialogTest.moc"
