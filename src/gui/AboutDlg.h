#pragma once

#include <QDialog>

class QPushButton;

namespace brevanta::gui {

// The About box: three lines of text and "Okay" (Escape closes it too).
class CAboutDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    QPushButton* OkayButton() const { return m_okay; }

  private:
    QPushButton* m_okay;
};

}  // namespace brevanta::gui
