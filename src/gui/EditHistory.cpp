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
    : QObject(parent), m_doc(doc), m_stack(this), m_current(CapturePattern(doc)) {}

void EditHistory::Commit(const QString& name, bool marksModified, Merge merge) {
    const ViewLock::Hold hold(m_doc.Lock());
    PatternState after = CapturePattern(m_doc);
    if (after.SavesLike(m_current)) {
        // The lock may have changed (a click in the gap band): keep it for the next step.
        m_current = std::move(after);
        return;
    }
    auto* command = new PatternCommand(*this, name, m_current, after, marksModified, merge);
    m_current = std::move(after);
    m_stack.push(command);
}

void EditHistory::Reset() {
    const ViewLock::Hold hold(m_doc.Lock());
    m_stack.clear();
    m_stack.setClean();
    m_current = CapturePattern(m_doc);
}

void EditHistory::SetSaved() {
    m_stack.setClean();
}

void EditHistory::Undo() {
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
    const int clean = m_stack.cleanIndex();
    const int index = m_stack.index();
    if (clean < 0) {
        // The saved state is no longer in the history: this pattern is not it.
        m_doc.SetModifiedFlag(true);
        return;
    }
    bool modified = false;
    for (int i = std::min(clean, index); i < std::max(clean, index); ++i) {
        const auto* command = static_cast<const PatternCommand*>(m_stack.command(i));
        modified = modified || command->Marks();
    }
    m_doc.SetModifiedFlag(modified);
}

EditHistory::Scope::Scope(EditHistory* history, CBrevantaDoc& doc)
    : m_history(history), m_doc(doc), m_wasModified(false) {
    const ViewLock::Hold hold(m_doc.Lock());
    m_wasModified = m_doc.IsModified();
    if (m_history) {
        m_doc.SetModifiedFlag(false);
    }
}

EditHistory::Scope::~Scope() {
    if (!m_history) {
        return;
    }
    const ViewLock::Hold hold(m_doc.Lock());
    const bool marks = m_doc.IsModified();
    m_doc.SetModifiedFlag(m_wasModified || marks);
    m_history->Commit(m_name, marks);
}

}  // namespace brevanta::gui
