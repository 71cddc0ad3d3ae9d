#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace brevanta::gui {

// One window per user and display: a later start of the program hands its file to the window
// that runs already, over a local socket whose name is made of the user and the display.
// Empty where the window shows on no shared display (Qt's offscreen platform, say).
QString InstanceServerName();

enum class HandOff {
    Delivered,    // the running window took the file (or the request to come forward)
    NoneRunning,  // nobody listens: this start opens the window itself
    NoAnswer,     // somebody listens but does not answer in time
};

// Hands file (absolute; empty asks only to come to the front) to the running window. Waits
// at most timeoutMs for each of the connection and the answer, so a wedged window never
// holds up this start for long.
HandOff HandToRunningInstance(const QString& serverName, const QString& file, int timeoutMs);

// The running window's end: takes the files later starts hand over.
class InstanceServer : public QObject {
    Q_OBJECT

  public:
    explicit InstanceServer(QObject* parent = nullptr);

    // Listens under this name; a socket left behind by a program that ended is replaced.
    bool Listen(const QString& serverName);

  signals:
    // A later start asked to open this file; empty when it only asked to come forward.
    void openRequested(const QString& file);

  private:
    QLocalServer* m_server;
};

}  // namespace brevanta::gui
