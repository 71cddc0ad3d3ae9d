#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QLocalServer;
class QLocalSocket;

namespace brevanta::gui {

// One window per user and display: a later start of the program hands its file to the window
// that runs already, over a local socket whose name is made of the display, in a folder only
// the user can enter. Empty where the window shows on no shared display (Qt's offscreen
// platform, say), or where no such folder can be had.
QString InstanceServerName();

enum class HandOff {
    Delivered,    // the running window took the file (or the request to come forward)
    NoneRunning,  // nobody listens: this start opens the window itself
    NoAnswer,     // somebody listens but does not answer in time
    Refused,      // the running window cannot take it now; the reason says why
    Foreign,      // the socket belongs to another user: nothing was sent
};

// Hands file (absolute, its name's bytes as they stand; empty asks only to come to the front)
// to the running window. Waits at most timeoutMs for each of the connection and the answer,
// so a wedged window never holds up this start for long.
HandOff HandToRunningInstance(const QString& serverName, const QByteArray& file, int timeoutMs,
                              QString* reason = nullptr);

// The running window's end: takes the files later starts hand over, from the same user only.
class InstanceServer : public QObject {
    Q_OBJECT

  public:
    explicit InstanceServer(QObject* parent = nullptr);

    // Listens under this name; a socket left behind by a program that ended is replaced.
    bool Listen(const QString& serverName);

    // Decides on each request: an empty answer takes it, else it is the reason for refusing.
    // Without one, every request is taken.
    using Taker = std::function<QString(const QByteArray& file)>;
    void SetTaker(Taker taker) { m_taker = std::move(taker); }
    // While held, requests wait unanswered (the window is not up yet); Release answers them
    // in order, through the taker, or refuses them all with the reason.
    void Hold() { m_holding = true; }
    void Release();
    void RefuseHeld(const QString& reason);

  signals:
    // A later start asked to open this file, and it was taken; empty when it only asked to
    // come forward.
    void openRequested(const QByteArray& file);

  private:
    struct Held {
        QPointer<QLocalSocket> socket;
        QByteArray file;
    };
    void Answer(QLocalSocket* socket, const QByteArray& file);
    static void Refuse(QLocalSocket* socket, const QString& reason);

    QLocalServer* m_server;
    Taker m_taker;
    bool m_holding = false;
    QList<Held> m_held;
};

}  // namespace brevanta::gui
