#pragma once

#include <QObject>
#include <functional>

namespace brevanta::gui {

// SIGTERM, SIGHUP and SIGINT (the session ends, the terminal closes, Ctrl+C) reach the event
// loop as a call of onEnd, so that the window can keep what the user has not saved before it
// goes. Only one watcher per program.
class EndSignals : public QObject {
    Q_OBJECT

  public:
    explicit EndSignals(std::function<void(int signal)> onEnd, QObject* parent = nullptr);
    ~EndSignals() override;

    // False where the signals cannot be watched: they then end the program as they always do.
    bool Watching() const { return m_watching; }

  private:
    std::function<void(int)> m_onEnd;
    bool m_watching = false;
};

}  // namespace brevanta::gui
