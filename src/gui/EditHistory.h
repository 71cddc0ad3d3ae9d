#pragma once

#include <QObject>
#include <QString>
#include <QUndoStack>
#include <optional>

#include "BrevantaDoc.h"
#include "PatternState.h"

namespace brevanta::gui {

// The undo history of the pattern. Every edit is committed after it ran: when it changed
// what a save writes, the pattern before and after it become one step. Undo and redo put
// a whole pattern back and recompute the modified mark: a pattern put back is modified when
// a step between it and the saved one marked it so when it was made, and whenever a save
// would write something else than the saved one, whatever part of it differs (the panels'
// changes mark nothing only as they are made).
class EditHistory : public QObject {
    Q_OBJECT

  public:
    // Steps that merge with the one before them when they follow it directly.
    enum Merge { kNoMerge = -1, kTempoText = 1 };

    explicit EditHistory(CBrevantaDoc& doc, QObject* parent = nullptr);

    // Records the edit that has just run, under this name.
    void Commit(const QString& name, bool marksModified = false, Merge merge = kNoMerge);
    // A new pattern was opened: no history; it is the saved state.
    void Reset();
    // A pattern was put back that its file does not hold: no history, and no state of it is
    // the saved one until it is saved.
    void ResetUnsaved();
    // The pattern was saved (or forgotten its file): the current state is the saved one.
    void SetSaved();

    void Undo();
    void Redo();
    QUndoStack& Stack() { return m_stack; }

    // An edit is running: a menu or dialog it opened is waiting for the user.
    bool EditInFlight() const { return m_editsInFlight > 0; }

    // Runs around an edit and records it as one step once it is done. The modified flag is
    // the edit's own: a menu or dialog inside the edit runs an event loop, and whatever asks
    // for the flag meanwhile must see the truth.
    class Scope {
      public:
        explicit Scope(EditHistory* history);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        void SetName(const QString& name) { m_name = name; }

      private:
        EditHistory* m_history;
        unsigned long long m_marksBefore = 0;
        QString m_name;
    };

  signals:
    // Undo or redo replaced the pattern: the panels and the grid show it again.
    void patternReplaced();

  private:
    friend class PatternCommand;
    void Apply(const PatternState& state);
    void UpdateModified();

    CBrevantaDoc& m_doc;
    QUndoStack m_stack;
    PatternState m_current;
    std::optional<PatternState> m_saved;
    int m_editsInFlight = 0;
};

}  // namespace brevanta::gui
