#include "SingleInstance.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace brevanta::gui {

namespace {

constexpr quint32 kMagic = 0x42524557;  // "BREW": the file as bytes
constexpr char kTaken[] = "ok\n";
constexpr char kRefused[] = "no ";
// A path, with room to spare; anything longer is not ours.
constexpr qint64 kMaxMessage = 64 * 1024;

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

#ifdef Q_OS_UNIX
// A folder that is this user's alone: a real folder (no link), owned by the user, that nobody
// else may enter or write.
bool IsPrivateFolder(const QString& path) {
    struct stat info {};
    return lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == getuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// The user id at the other end of a local socket, or -1.
long PeerUser(qintptr descriptor) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (descriptor < 0 || getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED,
                                     &credentials, &size) != 0) {
        return -1;
    }
    return static_cast<long>(credentials.uid);
}

bool PeerIsThisUser(const QLocalSocket& socket) {
    return PeerUser(socket.socketDescriptor()) == static_cast<long>(getuid());
}

// The user's runtime folder where there is one; else a folder of the user's own in the shared
// temporary folder, made on first use and checked on every use: one that another user made
// first, or that others may enter, is not used.
QString PrivateFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && IsPrivateFolder(runtime)) {
        return runtime;
    }
    const QString own = QDir(QDir::tempPath()).filePath("brevanta-" + QString::number(getuid()));
    mkdir(QFile::encodeName(own).constData(), S_IRWXU);
    return IsPrivateFolder(own) ? own : QString();
}
#else
bool PeerIsThisUser(const QLocalSocket&) {
    return true;
}

QString PrivateFolder() {
    return QDir::tempPath();
}
#endif

}  // namespace

QString InstanceServerName() {
    const QString display = DisplayId();
    if (display.isEmpty()) {
        return {};
    }
    const QString folder = PrivateFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath("brevanta-" + display);
}

HandOff HandToRunningInstance(const QString& serverName, const QByteArray& file, int timeoutMs,
                              QString* reason) {
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(timeoutMs)) {
        return socket.error() == QLocalSocket::SocketTimeoutError ? HandOff::NoAnswer
                                                                  : HandOff::NoneRunning;
    }
    // The file's name is the user's business: not a word to anyone else's socket.
    if (!PeerIsThisUser(socket)) {
        socket.abort();
        return HandOff::Foreign;
    }
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << kMagic << file;
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return HandOff::NoAnswer;
    }
    while (!socket.canReadLine()) {
        if (socket.bytesAvailable() > kMaxMessage || !socket.waitForReadyRead(timeoutMs)) {
            return HandOff::NoAnswer;
        }
    }
    const QByteArray answer = socket.readLine();
    if (answer == kTaken) {
        return HandOff::Delivered;
    }
    if (answer.startsWith(kRefused)) {
        if (reason) {
            *reason = QString::fromUtf8(answer.mid(int(sizeof kRefused) - 1).trimmed());
        }
        return HandOff::Refused;
    }
    return HandOff::NoAnswer;
}

InstanceServer::InstanceServer(QObject* parent)
    : QObject(parent), m_server(new QLocalServer(this)) {
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!PeerIsThisUser(*socket)) {
                socket->abort();
                continue;
            }
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->bytesAvailable() > kMaxMessage) {
                    socket->abort();
                    return;
                }
                QDataStream in(socket);
                in.startTransaction();
                quint32 magic = 0;
                QByteArray file;
                in >> magic >> file;
                if (!in.commitTransaction()) {
                    return;  // the rest is still on its way
                }
                if (magic != kMagic) {
                    socket->abort();
                    return;
                }
                if (m_holding) {
                    m_held.append({socket, file});
                } else {
                    Answer(socket, file);
                }
            });
        }
    });
}

void InstanceServer::Answer(QLocalSocket* socket, const QByteArray& file) {
    const QString refusal = m_taker ? m_taker(file) : QString();
    if (!refusal.isEmpty()) {
        Refuse(socket, refusal);
        return;
    }
    socket->write(kTaken);
    socket->flush();
    emit openRequested(file);
}

void InstanceServer::Refuse(QLocalSocket* socket, const QString& reason) {
    socket->write(kRefused + reason.simplified().toUtf8() + "\n");
    socket->flush();
}

void InstanceServer::Release() {
    m_holding = false;
    const QList<Held> held = std::exchange(m_held, {});
    for (const Held& request : held) {
        if (request.socket) {
            Answer(request.socket, request.file);
        }
    }
}

void InstanceServer::RefuseHeld(const QString& reason) {
    m_holding = false;
    const QList<Held> held = std::exchange(m_held, {});
    for (const Held& request : held) {
        if (request.socket) {
            Refuse(request.socket, reason);
            request.socket->waitForBytesWritten(1000);
        }
    }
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
