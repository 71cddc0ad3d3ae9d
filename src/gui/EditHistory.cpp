/*
 * Keeps undo and redo as whole snapshots of the pattern, not as single changes. Commit captures
 * the document after an edit, compares it with m_current and pushes a command that holds both
 * states. Undo and Redo run the command, which puts a snapshot back through Apply, and
 * UpdateModified then works out the document's modified flag. m_current has to match the document
 * between edits, because it becomes the "before" of the next step.
 */
#include "EditHistory.h"

#include <QUndoCommand>
#include <algorithm>

namespace brevanta::gui {

// One edit: the pattern before and after it.
class PatternCommand : public QUndoCommand {
  public:
    PatternCommand(EditHistory& history, const QString& name, PatternState before,
                   PatternState after, bool marks, int merge)
        : QUndoCommand(name),
          m_history(history),
          m_before(std::move(before)),
          m_after(std::move(after)),
          m_marks(marks),
          m_merge(merge) {}

    void undo() override { m_history.Apply(m_before); }
    void redo() override {
        // The edit itself has already run when the step is pushed.
        if (m_done) {
            m_history.Apply(m_after);
        }
        m_done = true;
    }
    int id() const override { return m_merge; }
    // The stack calls this only for commands whose id is equal and not -1, which is why the cast
    // holds. m_before stays as it was, so one undo goes back past the whole run: 120 to 121 and
    // then 121 to 125 become one step from 120 to 125.
    bool mergeWith(const QUndoCommand* other) override {
        const auto* next = static_cast<const PatternCommand*>(other);
        m_after = next->m_after;
        m_marks = m_marks || next->m_marks;
        // Typed back to where it began: no step is left.
        setObsolete(m_after.SavesLike(m_before));
        return true;
    }
    bool Marks() const { return m_marks; }

  private:
    EditHistory& m_history;
    PatternState m_before;
    PatternState m_after;
    bool m_marks;
    int m_merge;
    bool m_done = false;
};

EditHistory::EditHistory(CBrevantaDoc& doc, QObject* parent)
    : QObject(parent),
      m_doc(doc),
      m_stack(this),
      m_current(CapturePattern(doc)),
      m_saved(m_current) {}

void EditHistory::Commit(const QString& name, bool marksModified, Merge merge) {
    const ViewLock::Hold hold(m_doc.Lock());
    PatternState after = CapturePattern(m_doc);
    if (after.SavesLike(m_current)) {
        // The lock may have changed (a click in the gap band): keep it for the next step.
        m_current = std::move(after);
        return;
    }
    // The stack takes ownership and may delete the command while pushing, when it merges into the
    // step before, so the pointer must not be used afterwards.
    auto* command = new PatternCommand(*this, name, m_current, after, marksModified, merge);
    m_current = std::move(after);
    m_stack.push(command);
}

void EditHistory::Reset() {
    const ViewLock::Hold hold(m_doc.Lock());
    m_stack.clear();
    m_stack.setClean();
    m_current = CapturePattern(m_doc);
    m_saved = m_current;
}

// With m_saved empty, UpdateModified marks a pattern put back as modified, even at the clean index
// that Reset has just set.
void EditHistory::ResetUnsaved() {
    Reset();
    m_saved.reset();
}

void EditHistory::SetSaved() {
    const ViewLock::Hold hold(m_doc.Lock());
    m_stack.setClean();
    m_saved = CapturePattern(m_doc);
}

void EditHistory::Undo() {
    // Without a step to undo the flag stays as it is; UpdateModified would overwrite what an edit
    // set itself.
    if (m_stack.canUndo()) {
        m_stack.undo();
        UpdateModified();
    }
}

void EditHistory::Redo() {
    if (m_stack.canRedo()) {
        m_stack.redo();
        UpdateModified();
    }
}

void EditHistory::Apply(const PatternState& state) {
    // Playback may be stepping through the pattern this replaces.
    const ViewLock::Hold hold(m_doc.Lock());
    RestorePattern(m_doc, state);
    m_current = state;
    emit patternReplaced();
}

void EditHistory::UpdateModified() {
    const ViewLock::Hold hold(m_doc.Lock());
    bool marked = !m_saved || !m_current.SavesLike(*m_saved);
    const int clean = m_stack.cleanIndex();
    const int index = m_stack.index();
    if (clean < 0) {
        marked = true;  // the saved state is no longer in the history
    }
    // Command i leads from state i to state i + 1. With the saved state at 2 and the current one
    // at 5, or the other way round, this asks commands 2, 3 and 4.
    for (int i = std::min(clean, index); !marked && i < std::max(clean, index); ++i) {
        marked = static_cast<const PatternCommand*>(m_stack.command(i))->Marks();
    }
    m_doc.SetModifiedFlag(marked);
}

EditHistory::Scope::Scope(EditHistory* history) : m_history(history) {
    // A null history turns the scope into a no-op, here and in the destructor.
    if (m_history) {
        const ViewLock::Hold hold(m_history->m_doc.Lock());
        m_marksBefore = m_history->m_doc.MarkCount();
        ++m_history->m_editsInFlight;
    }
}

EditHistory::Scope::~Scope() {
    if (!m_history) {
        return;
    }
    --m_history->m_editsInFlight;
    const ViewLock::Hold hold(m_history->m_doc.Lock());
    // Commit takes the lock again under this hold, so the lock must allow nesting on one thread. A
    // mark count that moved since the constructor means the edit marked the document.
    m_history->Commit(m_name, m_history->m_doc.MarkCount() != m_marksBefore);
}

}  // namespace brevanta::gui
