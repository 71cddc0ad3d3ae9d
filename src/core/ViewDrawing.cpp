#include "BrevantaView.h"

// Placeholder until the grid drawing lands.
namespace brevanta {

void CBrevantaView::OnDraw() {}
void CBrevantaView::DrawGrid() {}
void CBrevantaView::ToggleBox(int, int) {}
void CBrevantaView::TogglePlayColumn(int, int) {}
void CBrevantaView::ToggleHoverLine(int) {}
void CBrevantaView::ToggleHighlightLine(int) {}
void CBrevantaView::TogglePointMarker(int) {}
int CBrevantaView::HitTestBarLine(int, int) const {
    return -5;
}

}  // namespace brevanta
