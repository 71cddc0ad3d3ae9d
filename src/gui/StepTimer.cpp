#include "StepTimer.h"

namespace brevanta::gui {

StepTimer::StepTimer(QObject* parent) : QObject(parent) {
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &StepTimer::tick);
}

void StepTimer::start(int periodMs) {
    m_timer.start(periodMs);
}

void StepTimer::stop() {
    m_timer.stop();
}

}  // namespace brevanta::gui
