#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "BrevantaDoc.h"
#include "BrevantaView.h"
#include "MidiSink.h"
#include "NumericFilter.h"
#include "ViewHost.h"

namespace brevanta::test {

// Keeps every message it is sent; Open answers with a chosen result code.
class RecordingSink : public MidiSink {
  public:
    int openResult = kMidiOpenOk;
    int opens = 0;
    int closes = 0;
    std::vector<std::uint32_t> sent;

    int Open() override {
        ++opens;
        return openResult;
    }
    void Send(std::uint32_t message) override { sent.push_back(message); }
    void Close() override { ++closes; }

    // The note and velocity of each message, in order.
    std::vector<std::pair<int, int>> Notes() const {
        std::vector<std::pair<int, int>> notes;
        for (std::uint32_t m : sent) {
            notes.emplace_back((m >> 8) & 0xFF, (m >> 16) & 0xFF);
        }
        return notes;
    }
};

// A host that records what the view asks and answers menus and the dialog from a script.
class ScriptedHost : public ViewHost {
  public:
    struct Menu {
        std::vector<MenuItem> items;
        Point screen;
        MenuCorner corner;
    };

    // Client (0, 0) lies at this screen point.
    Point origin{100, 200};

    bool timerRunning = false;
    std::vector<int> timerPeriods;
    int timerStops = 0;
    std::vector<Menu> menus;
    std::deque<int> menuAnswers;  // one per menu shown; 0 (none) when empty
    std::function<void(CRepeatDlg&)> dialogScript;
    int dialogsRun = 0;
    int invalidations = 0;
    std::vector<Rect> shownRects;
    std::vector<std::pair<std::string, std::string>> messages;  // text, caption
    std::vector<std::string> beatsPerBarTexts;

    void StartStepTimer(int periodMs) override {
        timerRunning = true;
        timerPeriods.push_back(periodMs);
    }
    void StopStepTimer() override {
        timerRunning = false;
        ++timerStops;
    }
    int TrackPopupMenu(const std::vector<MenuItem>& items, Point screen,
                       MenuCorner corner) override {
        menus.push_back({items, screen, corner});
        if (menuAnswers.empty()) {
            return 0;
        }
        int answer = menuAnswers.front();
        menuAnswers.pop_front();
        return answer;
    }
    void RunRepeatDialog(CRepeatDlg& dialog) override {
        ++dialogsRun;
        if (dialogScript) {
            dialogScript(dialog);
        }
    }
    void InvalidateView() override { ++invalidations; }
    void ShowPixels(const Rect& changed) override { shownRects.push_back(changed); }
    Point ClientToScreen(Point client) override {
        return {client.x + origin.x, client.y + origin.y};
    }
    Point ScreenToClient(Point screen) override {
        return {screen.x - origin.x, screen.y - origin.y};
    }
    void ShowMessage(const std::string& text, const std::string& caption) override {
        messages.emplace_back(text, caption);
    }
    void SetBeatsPerBarText(const std::string& text) override { beatsPerBarTexts.push_back(text); }
};

// An edit box that reports every change of its text to its handler before the change
// returns, as the platform's boxes do, so that a handler that sets the text runs nested.
class FakeEditBox : public NumericEditBox {
  public:
    std::string text;
    std::size_t caret = 0;
    int sets = 0;      // calls of SetTextCaretAtEnd
    int depth = 0;     // handlers running now
    int maxDepth = 0;  // deepest nesting seen
    std::function<void(FakeEditBox&)> onChange;

    std::string Text() const override { return text; }
    void SetTextCaretAtEnd(const std::string& newText) override {
        ++sets;
        text = newText;
        caret = text.size();
        Changed();
    }
    // The user's typing leaves the caret where it was put.
    void Type(const std::string& newText, std::size_t caretAt) {
        text = newText;
        caret = caretAt;
        Changed();
    }

  private:
    void Changed() {
        ++depth;
        maxDepth = depth > maxDepth ? depth : maxDepth;
        if (onChange) {
            onChange(*this);
        }
        --depth;
    }
};

// A complete view on a new document, with the scripted host and a recording sink.
struct ViewRig {
    CBrevantaDoc doc;
    ScriptedHost host;
    RecordingSink sink;
    CBrevantaView view{doc, host, &sink};

    Point Screen(int x, int y) { return host.ClientToScreen({x, y}); }
};

}  // namespace brevanta::test
