#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>

#include "BrevantaDoc.h"
#include "PatternState.h"

class QLockFile;

namespace brevanta::gui {

// While the pattern has changes that are not saved, a copy of it is kept in the user's state
// folder, so that a crash, a kill or a power cut loses nothing: the next start offers it
// back. The copy is never the user's own file; it goes once the pattern is saved or the
// changes are declined. Each window keeps its copy under a lock of its own, so that a copy
// whose lock nobody holds was left by a window that ended without saving.
class RecoveryCopy : public QObject {
    Q_OBJECT

  public:
    explicit RecoveryCopy(CBrevantaDoc& doc, QObject* parent = nullptr);
    ~RecoveryCopy() override;

    // $XDG_STATE_HOME/brevanta, else ~/.local/state/brevanta.
    static QString Folder();

    // The pattern changed: the copy follows within a few seconds.
    void Schedule();
    // Writes the copy now when the pattern has unsaved changes, removes it when it has none;
    // false (with the reason) when a copy was needed and could not be written.
    bool Update(std::string* error = nullptr);
    // The changes were saved or declined: no copy.
    void Discard();

    // A copy left by a window that ended without saving.
    struct Left {
        QString copy;          // the pattern as it was
        std::string original;  // the file it belongs to; empty for an untitled pattern
    };
    // The newest copy that no running window holds, taken over by this one until it is
    // restored or dropped.
    std::optional<Left> TakeLeftCopy();
    // Removes a copy found by TakeLeftCopy.
    void Drop(const Left& left);

  private:
    QString Base() const;
    bool HoldLock();

    CBrevantaDoc& m_doc;
    QTimer m_timer;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLockFile> m_takenLock;
    std::optional<PatternState> m_written;
    std::string m_writtenPath;
};

}  // namespace brevanta::gui
