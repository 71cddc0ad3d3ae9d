/*
 * Buffers a step's messages and its Stop until Release passes them to an optional target; opening,
 * closing and other transport go straight through. Without a target, Open reports success.
 */
#include "HeldNotes.h"

namespace brevanta {

int HeldNotes::Open() {
    m_openResult = m_target ? m_target->Open() : kMidiOpenOk;
    return m_openResult;
}

void HeldNotes::Transport(MidiTransport what, std::chrono::microseconds stepPeriod) {
    if (what == MidiTransport::Stop) {
        m_heldStop = stepPeriod;
    } else if (m_target) {
        m_target->Transport(what, stepPeriod);
    }
}

void HeldNotes::Close() {
    if (m_target) {
        m_target->Close();
    }
}

void HeldNotes::Release() {
    if (m_target) {
        for (std::uint32_t message : m_held) {
            m_target->Send(message);
        }
        if (m_heldStop) {
            m_target->Transport(MidiTransport::Stop, *m_heldStop);
        }
    }
    // Cleared even without a target, so nothing released carries over.
    m_held.clear();
    m_heldStop.reset();
}

}  // namespace brevanta
