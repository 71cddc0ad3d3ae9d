#pragma once

#include <QObject>
#include <QString>
#include <QUndoStack>

#include "BrevantaDoc.h"
#include "PatternState.h"

namespace brevanta::gui {

// The undo history of the pattern. Every edit is committed after it ran: when it changed
// what a save writes, the pattern before and after it become one step. Undo and redo put
// a whole pattern back and recompute the modified mark: a pattern is modified when a step
// between it and the saved one marked it so when it was made (the panels' changes never do).
class EditHistory : public QObject {
    Q_OBJECT

  public:
    // Steps that merge with the one before them when they follow it directly.
    enum Merge { kNoMerge = -1, kTempoText = 1 };

    explicit EditHistory(CBrevantaDoc& doc, QObject* parent = nullptr);

    // Records the edit that has just run, under this name.
    void Commit(const QString& name, bool marksModified, Merge merge = kNoMerge);
    // A new pattern was opened: no history; it is the saved state.
    void Reset();
    // The pattern was saved (or forgotten its file): the current state is the saved one.
    void SetSaved();

    void Undo();
    void Redo();
    QUndoStack& Stack() { return m_stack; }

    // Runs around an edit that may set the document's modified flag and tells whether it
    // did: the flag is lowered for the edit and raised again afterwards when it was set.
    class Scope {
      public:
        Scope(EditHistory* history, CBrevantaDoc& doc);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        void SetName(const QString& name) { m_name = name; }

      private:
        EditHistory* m_history;
        CBrevantaDoc& m_doc;
        bool m_wasModified;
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
};

}  // namespace brevanta::gui
