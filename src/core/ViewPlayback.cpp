#include "BrevantaView.h"

// Placeholder until the playback engine lands.
namespace brevanta {

int StepPeriodMs(int) {
    return 128;
}
void CBrevantaView::OnPlay() {}
void CBrevantaView::OnStop() {}
void CBrevantaView::OnPause() {}
void CBrevantaView::OnTimer() {}
void CBrevantaView::OnMoreBeats() {}
void CBrevantaView::OnFewerBeats() {}
void CBrevantaView::StartTimer() {}
void CBrevantaView::KillTimer() {}

}  // namespace brevanta
