/*
 * Splits the input into action bytes and a pattern, then drives a view with them against a host
 * and a sink that show and sound nothing. One ActionReader feeds both the session loop and the
 * host, so menu picks and dialog answers are taken from the same bytes, in the middle of the
 * action that opened them. After each action the loop checks the raster size, the play position
 * and the last message sent, and stops at the first rule broken.
 */
#include "ViewSession.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "BrevantaView.h"
#include "PatternFile.h"
#include "RepeatDlg.h"

namespace brevanta {

namespace {

// Reads action bytes in order; zero once they run out.
class ActionReader {
  public:
    explicit ActionReader(std::string_view bytes) : m_bytes(bytes) {}
    bool Done() const { return m_next >= m_bytes.size(); }
    // The cast keeps bytes from 0x80 up positive where char is signed; a negative one would make
    // the % picks negative.
    int Byte() { return Done() ? 0 : static_cast<std::uint8_t>(m_bytes[m_next++]); }
    // A client coordinate a little beyond the grid on every side.
    int Coordinate() { return (Byte() << 8 | Byte()) % 900 - 40; }

  private:
    std::string_view m_bytes;
    std::size_t m_next = 0;
};

class FuzzHost : public NullViewHost {
  public:
    explicit FuzzHost(ActionReader& actions) : m_actions(actions) {}

    int TrackPopupMenu(const std::vector<MenuItem>& items, Point, MenuCorner) override {
        // Zero dismisses the menu, as it does once the bytes run out. With three items, byte 6
        // gives 6 % 4 = 2, the second item's command.
        int pick = m_actions.Byte() % (static_cast<int>(items.size()) + 1);
        return pick == 0 ? 0 : items[pick - 1].command;
    }

    void RunRepeatDialog(CRepeatDlg& dialog) override {
        std::string text = dialog.OnInitDialog();
        // Refused text gets another try, up to three in all; the cancel below then ends the
        // dialog. With no bytes left the first case cancels at once.
        for (int tries = 0; tries < 3; ++tries) {
            switch (m_actions.Byte() % 4) {
                case 0:
                    dialog.OnCancel();
                    return;
                case 1:
                    text = std::to_string(m_actions.Byte() % 40);
                    break;
                case 2:
                    text.clear();
                    break;
                default:
                    break;
            }
            if (dialog.OnOK(text)) {
                return;
            }
        }
        dialog.OnCancel();
    }

  private:
    ActionReader& m_actions;
};

class QuietSink : public MidiSink {
  public:
    int Open() override { return kMidiOpenOk; }
    void Send(std::uint32_t message) override { last = message; }
    void Close() override {}
    std::uint32_t last = 0;
};

}  // namespace

bool RunViewSession(std::string_view input, const char** why) {
    if (input.empty()) {
        return true;
    }
    // The count is cut to what is there: a first byte of 200 in a 50-byte input gives 49 actions
    // and an empty pattern.
    const std::size_t actionCount =
        std::min<std::size_t>(static_cast<std::uint8_t>(input[0]), input.size() - 1);
    ActionReader actions(input.substr(1, actionCount));
    const std::string_view pattern = input.substr(1 + actionCount);

    CBrevantaDoc doc;
    FuzzHost host(actions);
    QuietSink sink;
    CBrevantaView view(doc, host, &sink);
    PatternFile::Parse(pattern, doc);
    view.OnDraw();
    const int width = view.GetRaster().Width();
    const int height = view.GetRaster().Height();

    auto fail = [why](const char* text) {
        *why = text;
        return false;
    };
    while (!actions.Done()) {
        switch (actions.Byte() % 12) {
            case 0:
                view.OnLButtonUp({actions.Coordinate(), actions.Coordinate()});
                break;
            case 1:
                view.OnMouseMove({actions.Coordinate(), actions.Coordinate()});
                break;
            case 2:
                view.OnContextMenu(
                    host.ClientToScreen({actions.Coordinate(), actions.Coordinate()}));
                break;
            case 3:
                view.OnPlay();
                break;
            case 4:
                view.OnStop();
                break;
            case 5:
                view.OnPause();
                break;
            case 6:
                view.OnClearAll();
                break;
            case 7:
                view.OnMoreBeats();
                break;
            case 8:
                view.OnFewerBeats();
                break;
            case 9:
                view.OnDraw();
                break;
            case 10:
                PatternFile::Parse(pattern, doc);  // opening again, perhaps while playing
                break;
            default:
                // One byte runs up to 63 timer steps, so a short input can carry playback far
                // across the grid.
                for (int steps = actions.Byte() % 64; steps > 0; --steps) {
                    view.OnTimer();
                }
                break;
        }
        if (view.GetRaster().Width() != width || view.GetRaster().Height() != height) {
            return fail("the raster changed size");
        }
        if (view.m_playColumn < 0 || view.m_playColumn > kColumns ||
            (view.m_playStrip != kUpperStrip && view.m_playStrip != kLowerStrip)) {
            return fail("play position outside the grid");
        }
        // The shift drops the status byte, leaving the first data byte in bits 0 to 7 and the
        // second in bits 8 to 15: a velocity of 128 sets 0x8000.
        const std::uint32_t data = sink.last >> 8;
        if ((data & 0x80) != 0 || (data & 0x8000) != 0) {
            return fail("a note-on with a data byte above 127");
        }
    }
    return true;
}

}  // namespace brevanta
