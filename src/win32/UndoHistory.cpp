/*
 * Keeps whole-pattern snapshots in a list of steps, with m_index parting the done steps from the
 * undone ones. Commit compares the document with m_current, and Undo and Redo write a snapshot
 * back through Apply, which also works out the modified flag from m_saved.
 */
#include "UndoHistory.h"

namespace brevanta::win32 {

namespace {

const std::string kNoName;

}  // namespace

UndoHistory::UndoHistory(CBrevantaDoc& doc)
    : m_doc(doc), m_current(CapturePattern(doc)), m_saved(m_current) {}

void UndoHistory::Commit(const std::string& name) {
    const ViewLock::Hold hold(m_doc.Lock());
    PatternState after = CapturePattern(m_doc);
    if (after.SavesLike(m_current)) {
        // The bar-length lock may have changed: keep it for the next step.
        m_current = std::move(after);
        return;
    }
    // Drops the undone steps: with three steps and m_index 1, one stays, the new one follows and
    // m_index becomes 2.
    m_steps.resize(m_index);
    m_steps.push_back({name, m_current, after});
    m_index = m_steps.size();
    m_current = std::move(after);
}

void UndoHistory::Reset() {
    const ViewLock::Hold hold(m_doc.Lock());
    m_steps.clear();
    m_index = 0;
    m_current = CapturePattern(m_doc);
    m_saved = m_current;
}

void UndoHistory::SetSaved() {
    const ViewLock::Hold hold(m_doc.Lock());
    m_saved = CapturePattern(m_doc);
}

const std::string& UndoHistory::UndoName() const {
    return CanUndo() ? m_steps[m_index - 1].name : kNoName;
}

const std::string& UndoHistory::RedoName() const {
    return CanRedo() ? m_steps[m_index].name : kNoName;
}

bool UndoHistory::Undo() {
    if (!CanUndo()) {
        return false;
    }
    // Steps back before applying, while Redo applies before stepping on, so both use the same
    // step: from 2, Undo uses step 1.
    --m_index;
    Apply(m_steps[m_index].before);
    return true;
}

bool UndoHistory::Redo() {
    if (!CanRedo()) {
        return false;
    }
    Apply(m_steps[m_index].after);
    ++m_index;
    return true;
}

void UndoHistory::Apply(const PatternState& state) {
    // Playback may be stepping through the pattern this replaces.
    const ViewLock::Hold hold(m_doc.Lock());
    RestorePattern(m_doc, state);
    m_current = state;
    m_doc.SetModifiedFlag(!m_saved || !state.SavesLike(*m_saved));
}

}  // namespace brevanta::win32
