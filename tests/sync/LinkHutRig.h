#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brevanta::sync {

// What LinkHut's status line says.
struct HutLine {
    bool enabled = false;
    int peers = -1;
    double quantum = 0;
    bool startStopSync = false;
    bool playing = false;
    double tempo = 0;
    double beats = 0;
};

// Debian's LinkHut, a Link peer no one here wrote, driven through tmux as a user at its
// keyboard would, in a network namespace of our own whose only interface is its loopback: this
// thread enters it, so that Link's threads made from here and every program started from here
// are in it too, and Link's multicast never leaves it. LinkHut plays its metronome through
// JACK: a server must run (JACK_DEFAULT_SERVER) before Start. Ended with the object.
class LinkHutRig {
  public:
    LinkHutRig();
    ~LinkHutRig();
    LinkHutRig(const LinkHutRig&) = delete;
    LinkHutRig& operator=(const LinkHutRig&) = delete;

    // Why this machine cannot have it (not root, a program missing); empty when it can.
    static std::string Missing();
    bool Start(std::string* why);

    // Keys as tmux names them ("a", "Space").
    void Keys(const std::string& keys) const;
    std::string Screen() const;
    // The line below LinkHut's heading "enabled | num peers | ...".
    std::optional<HutLine> Hut() const;
    // What LinkHut adds to a sample's time for when it is heard: its output's playback
    // latency, in microseconds.
    static double LatencyMicros(int rate);

  private:
    std::string Tmux() const;
    std::string m_name;
    bool m_made = false;
};

// A click of LinkHut's metronome in a recording of its output: a cosine of 1567.98 Hz on a bar
// line or 1108.73 Hz on another beat, starting at full amplitude on the first sample at or
// after the beat's time less its latency, after exact silence.
struct HutClick {
    std::size_t index = 0;
    bool bar = false;
};
// The clicks; a sound that starts otherwise goes to *odd (its index) when given.
std::vector<HutClick> FindHutClicks(const std::vector<float>& audio, int rate,
                                    std::vector<std::size_t>* odd = nullptr);

}  // namespace brevanta::sync
