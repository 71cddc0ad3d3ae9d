#pragma once

namespace brevanta {

class CBrevantaView;

// The repeat-count dialog's behaviour; the host shows it.
class CRepeatDlg {
  public:
    explicit CRepeatDlg(CBrevantaView* view = nullptr) : m_view(view) {}

    CBrevantaView* m_view;
    int m_count = 0;
};

}  // namespace brevanta
