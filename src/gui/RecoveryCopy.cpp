/*
 * Keeps a pattern's unsaved changes on disk as a pair of files per process, a ".beat" and a
 * ".path", guarded by a ".lock" of the same base name. Schedule starts a timer that ends in
 * Update, which takes a snapshot under the document's lock and writes it after letting go; Discard
 * undoes all of that. At the other end, TakeLeftCopy looks for pairs whose lock can be had, and
 * Drop deletes the one it returned.
 */
#include "RecoveryCopy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include "FileIo.h"
#include "PatternFile.h"

namespace brevanta::gui {

namespace {

// Often enough that little is lost, seldom enough that a run of clicks writes once.
constexpr int kDelayMs = 2000;
// The original file's name is at most a path.
constexpr std::size_t kMaxPathBytes = 64 * 1024;

constexpr char kPrefix[] = "unsaved-";

}  // namespace

RecoveryCopy::RecoveryCopy(CBrevantaDoc& doc, QObject* parent) : QObject(parent), m_doc(doc) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(kDelayMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { Update(); });
}

// Files that Discard has not removed stay on disk while the lock goes, which is what lets a later
// start find them.
RecoveryCopy::~RecoveryCopy() = default;

QString RecoveryCopy::Folder() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative value counts as unset, since the folder would otherwise depend on the working
    // directory.
    if (state.isEmpty() || QDir::isRelativePath(state)) {
        state = QDir::homePath() + "/.local/state";
    }
    return state + "/brevanta";
}

QString RecoveryCopy::Base() const {
    return Folder() + "/" + kPrefix + QString::number(QCoreApplication::applicationPid());
}

bool RecoveryCopy::HoldLock() {
    if (m_lock) {
        return true;
    }
    if (!QDir().mkpath(Folder())) {
        return false;
    }
    QFile::setPermissions(Folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto lock = std::make_unique<QLockFile>(Base() + ".lock");
    // Held for as long as the window runs: only a lock whose process is gone is stale.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        return false;
    }
    m_lock = std::move(lock);
    return true;
}

void RecoveryCopy::Schedule() {
    if (!m_timer.isActive()) {
        m_timer.start();
    }
}

bool RecoveryCopy::Update(std::string* error) {
    m_timer.stop();
    PatternState state;
    std::string path;
    {
        const ViewLock::Hold hold(m_doc.Lock());
        if (!m_doc.IsModified()) {
            Discard();
            return true;
        }
        state = CapturePattern(m_doc);
        path = m_doc.GetPathName();
    }
    // Both are set only after a complete write, so a failed one is tried again on the next call.
    if (m_written && m_written->SavesLike(state) && m_writtenPath == path) {
        return true;
    }
    auto fail = [error](std::string reason) {
        if (error) {
            *error = std::move(reason);
        }
        return false;
    };
    if (!HoldLock()) {
        return fail("cannot use the folder " + QFile::encodeName(Folder()).toStdString());
    }
    // The file it belongs to first: a copy is never without it.
    const std::string base = QFile::encodeName(Base()).toStdString();
    FileResult result = WriteFileAtomically(base + ".path", path);
    if (result.ok) {
        // Written from a scratch document, as m_doc may not be read once its lock is released.
        CBrevantaDoc copy;
        RestorePattern(copy, state);
        result = PatternFile::WriteDocument(base + ".beat", copy);
    }
    if (!result.ok) {
        return fail(result.message);
    }
    m_written = std::move(state);
    m_writtenPath = path;
    return true;
}

void RecoveryCopy::Discard() {
    m_timer.stop();
    m_written.reset();
    if (m_lock) {
        QFile::remove(Base() + ".beat");
        QFile::remove(Base() + ".path");
        // Released last: with the lock free and the files still there, another window could take
        // them for a left copy.
        m_lock.reset();
    }
}

std::optional<RecoveryCopy::Left> RecoveryCopy::TakeLeftCopy() {
    const QDir folder(Folder());
    const QFileInfoList copies =
        folder.entryInfoList({QString(kPrefix) + "*.beat"}, QDir::Files, QDir::Time);
    for (const QFileInfo& copy : copies) {
        const QString base = copy.absolutePath() + "/" + copy.completeBaseName();
        if (base == Base()) {
            continue;
        }
        auto lock = std::make_unique<QLockFile>(base + ".lock");
        lock->setStaleLockTime(0);
        if (!lock->tryLock(0)) {
            continue;  // its window still runs
        }
        std::string original;
        if (!ReadWholeFile(QFile::encodeName(base + ".path").toStdString(), kMaxPathBytes, original)
                 .ok) {
            original.clear();
        }
        // Kept, so that no other window offers the same copy meanwhile.
        m_takenLock = std::move(lock);
        return Left{copy.absoluteFilePath(), original};
    }
    return std::nullopt;
}

void RecoveryCopy::Drop(const Left& left) {
    const QString base =
        QFileInfo(left.copy).absolutePath() + "/" + QFileInfo(left.copy).completeBaseName();
    QFile::remove(left.copy);
    QFile::remove(base + ".path");
    m_takenLock.reset();
}

}  // namespace brevanta::gui
