#pragma once

#include <optional>
#include <string>
#include <vector>

#include "BrevantaDoc.h"
#include "PatternState.h"

namespace brevanta::win32 {

// The undo history of the pattern: every edit is committed after it ran, and when it changed
// what a save writes, the pattern before and after it become one step. Undo and redo put the
// whole pattern back; the pattern is then modified whenever a save would write something
// else than the saved one.
class UndoHistory {
  public:
    explicit UndoHistory(CBrevantaDoc& doc);

    void Commit(const std::string& name);
    // A pattern was opened: no history, and it is the saved state.
    void Reset();
    // The pattern was saved: the current state is the saved one.
    void SetSaved();

    bool CanUndo() const { return m_index > 0; }
    bool CanRedo() const { return m_index < m_steps.size(); }
    const std::string& UndoName() const;
    const std::string& RedoName() const;
    // False when there was nothing to undo or redo.
    bool Undo();
    bool Redo();

  private:
    struct Step {
        std::string name;
        PatternState before;
        PatternState after;
    };
    void Apply(const PatternState& state);

    CBrevantaDoc& m_doc;
    std::vector<Step> m_steps;
    std::size_t m_index = 0;  // steps before it are done
    PatternState m_current;
    std::optional<PatternState> m_saved;
};

}  // namespace brevanta::win32
