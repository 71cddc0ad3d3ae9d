#pragma once

#include <QObject>
#include <QTimer>

namespace brevanta::gui {

// The playback step timer: one tick per period on the GUI thread. A tick that comes late
// is not made up.
class StepTimer : public QObject {
    Q_OBJECT

  public:
    explicit StepTimer(QObject* parent = nullptr);

    // Starts ticking every periodMs milliseconds, the first tick one period from now;
    // restarts a running timer.
    void start(int periodMs);
    void stop();
    bool isActive() const { return m_timer.isActive(); }

  signals:
    void tick();

  private:
    QTimer m_timer;
};

}  // namespace brevanta::gui
