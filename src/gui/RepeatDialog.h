#pragma once

#include <QDialog>
#include <QRect>
#include <memory>

class QFontMetrics;
class QLabel;
class QLineEdit;
class QPushButton;

namespace brevanta {
class CRepeatDlg;
}

namespace brevanta::gui {

// The dialog's layout is given in dialog units: a quarter of the font's average character
// width across, an eighth of its height down.
QRect DialogUnitsToPixels(const QFontMetrics& metrics, const QRect& units);

// The repeat-count dialog. Its behaviour is CRepeatDlg's; this window only shows it and
// forwards its events.
class RepeatDialog : public QDialog {
    Q_OBJECT

  public:
    explicit RepeatDialog(CRepeatDlg& dialog, QWidget* parent = nullptr);
    ~RepeatDialog() override;

    QLineEdit* CountBox() const { return m_countBox; }
    QPushButton* OkayButton() const { return m_okay; }
    QPushButton* CancelButton() const { return m_cancel; }

  public slots:
    // Okay or Enter: stores the repeat, or keeps the dialog open when the count is no integer.
    void accept() override;
    // Cancel, Escape or the close box: takes the highlight back.
    void reject() override;

  private:
    class CountBoxText;

    CRepeatDlg& m_dialog;
    QLineEdit* m_countBox;
    QPushButton* m_okay;
    QPushButton* m_cancel;
    std::unique_ptr<CountBoxText> m_countBoxText;
};

}  // namespace brevanta::gui
