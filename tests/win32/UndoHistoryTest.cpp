/*
 * Drives an undo history with box clicks on a document and checks which steps it keeps, what it
 * restores and how the modified mark follows. Each test edits the document first and commits
 * afterwards; the history is given only a name and finds the change in the document it was built
 * on. A save is played by clearing the mark and then calling SetSaved.
 */
#include "UndoHistory.h"

#include <gtest/gtest.h>

namespace brevanta::win32 {
namespace {

// A box click as the grid makes it: the box and the modified mark.
void Click(CBrevantaDoc& doc, int row, int column) {
    // Flips 0 to 1 and back, so a second click undoes the first.
    doc.Box(row, column) = 1 - doc.Box(row, column);
    doc.SetModifiedFlag();
}

TEST(UndoHistory, UndoBackToTheSavedPatternClearsTheMarkAndRedoSetsIt) {
    CBrevantaDoc doc;
    UndoHistory history(doc);
    Click(doc, 1, 1);
    history.Commit("Select Box");
    Click(doc, 2, 3);
    history.Commit("Select Box");
    ASSERT_TRUE(doc.IsModified());

    // Takes back only the second click; box (1, 1) still differs from the saved pattern, so the
    // mark stays.
    ASSERT_TRUE(history.Undo());
    EXPECT_EQ(doc.Box(2, 3), 0);
    EXPECT_EQ(doc.Box(1, 1), 1);
    EXPECT_TRUE(doc.IsModified());
    ASSERT_TRUE(history.Undo());
    EXPECT_EQ(doc.Box(1, 1), 0);
    EXPECT_FALSE(doc.IsModified()) << "the pattern is the saved one again";
    EXPECT_FALSE(history.Undo());

    ASSERT_TRUE(history.Redo());
    EXPECT_EQ(doc.Box(1, 1), 1);
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(history.UndoName(), "Select Box");
}

TEST(UndoHistory, AnEditAfterAnUndoDropsWhatCouldBeRedone) {
    CBrevantaDoc doc;
    UndoHistory history(doc);
    Click(doc, 1, 1);
    history.Commit("first");
    history.Undo();
    ASSERT_TRUE(history.CanRedo());
    Click(doc, 3, 3);
    history.Commit("second");
    EXPECT_FALSE(history.CanRedo());
    EXPECT_EQ(history.UndoName(), "second");
    // Leads back to the empty pattern, since the first click was already undone when the second
    // was made.
    history.Undo();
    EXPECT_EQ(doc.Box(1, 1), 0);
    EXPECT_EQ(doc.Box(3, 3), 0);
}

TEST(UndoHistory, WhatASaveWouldNotWriteIsNoStep) {
    CBrevantaDoc doc;
    UndoHistory history(doc);
    // Clicked twice: the same pattern. The bar-length lock is not saved either.
    Click(doc, 1, 1);
    Click(doc, 1, 1);
    doc.m_barLengthUnlocked = 1 - doc.m_barLengthUnlocked;
    history.Commit("Select Box");
    EXPECT_FALSE(history.CanUndo());
}

TEST(UndoHistory, AfterASaveUndoingMarksThePatternAndAnOpenForgetsTheSteps) {
    CBrevantaDoc doc;
    UndoHistory history(doc);
    Click(doc, 1, 1);
    history.Commit("Select Box");
    // The saved point now lies after the click, so undo leaves it and redo returns to it.
    doc.SetModifiedFlag(false);
    history.SetSaved();

    history.Undo();
    EXPECT_TRUE(doc.IsModified()) << "the saved file holds the box";
    history.Redo();
    EXPECT_FALSE(doc.IsModified());

    history.Reset();
    EXPECT_FALSE(history.CanUndo());
    EXPECT_FALSE(history.CanRedo());
}

}  // namespace
}  // namespace brevanta::win32
