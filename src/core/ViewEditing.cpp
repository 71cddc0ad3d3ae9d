#include "BrevantaView.h"

// Placeholder until box editing and the context menus land.
namespace brevanta {

void CBrevantaView::OnLButtonUp(Point) {}
void CBrevantaView::OnMouseMove(Point) {}
void CBrevantaView::OnContextMenu(Point) {}
void CBrevantaView::OnClearAll() {}
void CBrevantaView::OnRepeatTillHere() {}
void CBrevantaView::OnEndItHere() {}
void CBrevantaView::OnRemoveStopPoint() {}
void CBrevantaView::OnRemoveEndPoint() {}
void CBrevantaView::OnRepeat() {}
void CBrevantaView::OnRemoveRepeat() {}

}  // namespace brevanta
