/*
 * Sets up the grid view over a document and routes command numbers to their handlers, recording a
 * name for the undo step when the command is an edit.
 */
#include "BrevantaView.h"

#include "RepeatDlg.h"

namespace brevanta {

// The dialog is declared before the document and host references and so is built first; its
// constructor must not use them through the view pointer it gets. The host is also captured by
// reference for error messages and must outlive the view.
CBrevantaView::CBrevantaView(CBrevantaDoc& doc, ViewHost& host, MidiSink* sink)
    : m_repeatDlg(std::make_unique<CRepeatDlg>(this)),
      m_doc(doc),
      m_host(host),
      m_midiOutput(sink, [&host](const std::string& text) { host.ShowMessage(text, "Sorry"); }),
      m_raster(kGridRasterWidth, kGridRasterHeight) {
    // Creating a view resets the document's markers and bar layout, while boxes, repeats and tempo
    // stay.
    m_doc.m_stopPointColumn = kNoStopPoint;
    m_doc.m_stopPointRow = kNoStopPoint;
    m_doc.m_repeatPointSet = false;
    m_doc.m_endPointSet = false;
    m_doc.m_beatsPerBar = 4;
    m_doc.m_unwantedColumns = 0;
}

// Defined here because deleting the dialog needs its complete type, which the header only
// declares.
CBrevantaView::~CBrevantaView() = default;

namespace {

// The undo step's name for each editing command.
const char* CommandEditName(int command) {
    switch (command) {
        case kCmdClearAll:
            return "Clear All Selections";
        case kCmdMoreBeats:
        case kCmdFewerBeats:
            return "Beats per Bar";
        case kCmdRepeatTillHere:
            return "Repeat till here";
        case kCmdEndItHere:
            return "End it here";
        case kCmdRemoveStopPoint:
            return "Remove Stop Point";
        case kCmdRemoveEndPoint:
            return "Remove End Point";
        case kCmdRepeat:
            return "Repeat";
        case kCmdRemoveRepeat:
            return "Remove Repeat";
        // Transport and unknown commands have no name, which tells OnCommand to keep the previous
        // one.
        default:
            return nullptr;
    }
}

}  // namespace

bool CBrevantaView::OnCommand(int command) {
    // Stored before the handler runs, so the name is already in place when the edit happens, and
    // it stays even if the handler changes nothing.
    if (const char* name = CommandEditName(command)) {
        m_editName = name;
    }
    switch (command) {
        case kCmdPlay:
            OnPlay();
            return true;
        case kCmdStop:
            OnStop();
            return true;
        case kCmdPause:
            OnPause();
            return true;
        case kCmdClearAll:
            OnClearAll();
            return true;
        case kCmdMoreBeats:
            OnMoreBeats();
            return true;
        case kCmdFewerBeats:
            OnFewerBeats();
            return true;
        case kCmdRepeatTillHere:
            OnRepeatTillHere();
            return true;
        case kCmdEndItHere:
            OnEndItHere();
            return true;
        case kCmdRemoveStopPoint:
            OnRemoveStopPoint();
            return true;
        case kCmdRemoveEndPoint:
            OnRemoveEndPoint();
            return true;
        case kCmdRepeat:
            OnRepeat();
            return true;
        case kCmdRemoveRepeat:
            OnRemoveRepeat();
            return true;
        default:
            return false;
    }
}

}  // namespace brevanta
