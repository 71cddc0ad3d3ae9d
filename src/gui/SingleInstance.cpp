#include "SingleInstance.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace brevanta::gui {

namespace {

constexpr quint32 kMagic = 0x42524556;  // "BREV"
constexpr char kAnswer[] = "ok\n";
// A path, with room to spare; anything longer is not ours.
constexpr qint64 kMaxMessage = 64 * 1024;

QString UserId() {
#ifdef Q_OS_UNIX
    return QString::number(getuid());
#else
    return qEnvironmentVariable("USERNAME", "user");
#endif
}

// The desktop the window will show on: ":0" and ":0.0" are one X display, else the Wayland
// socket. Empty for a platform that shows on no shared desktop (offscreen, minimal, ...):
// windows there have nobody to share them with.
QString DisplayId() {
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM").section(':', 0, 0);
    QString display;
    if (platform.isEmpty() || platform == "xcb") {
        display = qEnvironmentVariable("DISPLAY");
        static const QRegularExpression screen(R"(\.\d+$)");
        display.remove(screen);
    }
    if (display.isEmpty() && (platform.isEmpty() || platform.startsWith("wayland"))) {
        display = qEnvironmentVariable("WAYLAND_DISPLAY");
    }
    static const QRegularExpression unsafe("[^A-Za-z0-9_-]");
    return display.replace(unsafe, "_");
}

}  // namespace

QString InstanceServerName() {
    const QString display = DisplayId();
    if (display.isEmpty()) {
        return {};
    }
    // The user's own runtime folder where there is one; else the shared temporary folder,
    // with the user in the name and the socket open to its owner only.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) {
        return QDir(runtime).filePath("brevanta-" + display);
    }
    return QDir(QDir::tempPath()).filePath("brevanta-" + UserId() + "-" + display);
}

HandOff HandToRunningInstance(const QString& serverName, const QString& file, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(timeoutMs)) {
        return socket.error() == QLocalSocket::SocketTimeoutError ? HandOff::NoAnswer
                                                                  : HandOff::NoneRunning;
    }
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << kMagic << file;
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return HandOff::NoAnswer;
    }
    while (socket.bytesAvailable() < qint64(sizeof kAnswer - 1)) {
        if (!socket.waitForReadyRead(timeoutMs)) {
            return HandOff::NoAnswer;
        }
    }
    return socket.readAll().startsWith(kAnswer) ? HandOff::Delivered : HandOff::NoAnswer;
}

InstanceServer::InstanceServer(QObject* parent)
    : QObject(parent), m_server(new QLocalServer(this)) {
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->bytesAvailable() > kMaxMessage) {
                    socket->abort();
                    return;
                }
                QDataStream in(socket);
                in.startTransaction();
                quint32 magic = 0;
                QString file;
                in >> magic >> file;
                if (!in.commitTransaction()) {
                    return;  // the rest is still on its way
                }
                if (magic != kMagic) {
                    socket->abort();
                    return;
                }
                socket->write(kAnswer);
                socket->flush();
                emit openRequested(file);
            });
        }
    });
}

bool InstanceServer::Listen(const QString& serverName) {
    if (m_server->listen(serverName)) {
        return true;
    }
    if (m_server->serverError() != QAbstractSocket::AddressInUseError) {
        return false;
    }
    // Nobody answered on it (the caller tried), so it was left behind by a program that ended.
    QLocalServer::removeServer(serverName);
    return m_server->listen(serverName);
}

}  // namespace brevanta::gui
