/*
 * Plays a FluidSynth synth on a PulseAudio server that pulls the sound: a write request runs
 * OnWrite on libpulse's loop thread, and the synth renders straight into the stream's buffer.
 * Start builds the loop, context and stream in that order, sleeping between steps until a callback
 * signals that something changed. Callbacks and Start share the flags in Pulse under the loop's
 * lock, which a wait gives up while it sleeps. Stop silences the callbacks before it takes the
 * objects down, and Start runs it first and again on failure. SinkRate stands apart, with a
 * short-lived connection on a loop it turns itself.
 */
#include "PulseOutput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "ThreadPriority.h"

namespace brevanta::sound {

namespace {

constexpr int kChannels = 2;
// 2 channels of 4-byte floats make 8 bytes, so 640 frames are 5120 bytes.
constexpr std::size_t kFrameBytes = kChannels * sizeof(float);
// The server's time to answer from now, on libpulse's clock.
pa_usec_t AnswerDeadline() {
    // An absolute time in microseconds, as pa_context_rttime_new wants, not a duration.
    return pa_rtclock_now() + static_cast<pa_usec_t>(PulseOutput::kAnswerSeconds) * PA_USEC_PER_SEC;
}

}  // namespace

std::string PulseOutput::NoAnswer() {
    return "the PulseAudio server did not answer within " + std::to_string(kAnswerSeconds) + " s";
}

// What one Start makes and one Stop releases. Its address is the callbacks' data pointer, so it
// must outlive the loop's thread.
struct PulseOutput::Pulse {
    PulseOutput* owner = nullptr;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    bool raised = false;    // the loop's thread has its priority
    bool said = false;      // the loss was told
    bool playing = false;   // Start succeeded: from now on an end is a loss
    bool stopping = false;  // Stop has begun: a state change is no loss
    bool pipeWire = false;  // the server is PipeWire's
    bool answered = false;  // the server said what it is
    bool tooLate = false;   // the server took longer than kAnswerSeconds to start the stream
    pa_time_event* deadline = nullptr;

    // The thread is stopped first, so no callback can run while the stream and context are
    // released. The loop is freed last because the context works through its API. The loop's lock
    // must not be held here: stopping joins a thread that needs it to finish.
    ~Pulse() {
        if (loop) {
            pa_threaded_mainloop_stop(loop);
        }
        if (stream) {
            pa_stream_unref(stream);
        }
        if (context) {
            pa_context_unref(context);
        }
        if (loop) {
            pa_threaded_mainloop_free(loop);
        }
    }

    std::string ContextError() const { return pa_strerror(pa_context_errno(context)); }

    // Tells of a loss at most once per Start, though a dying server can fail both the context and
    // the stream. Before playing is set, a failure is reported by Start's return value instead.
    void Lose(const std::string& why) {
        if (!playing || stopping || said) {
            return;
        }
        said = true;
        if (owner->m_hooks.lost) {
            owner->m_hooks.lost(why);
        }
    }

    static void OnDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
        auto* self = static_cast<Pulse*>(data);
        // The flag alone would not end a wait in Start; the signal wakes it to look at the flag.
        self->tooLate = true;
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    // Under the loop's lock.
    void ForgetDeadline() {
        // Clearing the pointer lets failLocked and then Stop both call this without freeing the
        // event twice.
        if (deadline) {
            pa_threaded_mainloop_get_api(loop)->time_free(deadline);
            deadline = nullptr;
        }
    }

    static void OnServerInfo(pa_context*, const pa_server_info* info, void* data) {
        auto* self = static_cast<Pulse*>(data);
        if (info && info->server_name) {
            self->pipeWire = std::string(info->server_name).find("PipeWire") != std::string::npos;
        }
        // Set even when info is null, so a failed query ends the wait too; pipeWire then stays
        // false.
        self->answered = true;
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    static void OnContextState(pa_context* context, void* data) {
        auto* self = static_cast<Pulse*>(data);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
            self->Lose("the connection to the server ended: " + self->ContextError());
        }
        // Signalled on every change, good or bad: Start reads the state again itself and decides.
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    static void OnStreamState(pa_stream* stream, void* data) {
        auto* self = static_cast<Pulse*>(data);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            self->Lose("the server ended the stream: " + self->ContextError());
        }
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    static void OnUnderflow(pa_stream*, void* data) {
        auto* self = static_cast<Pulse*>(data);
        if (self->owner->m_hooks.ranDry) {
            self->owner->m_hooks.ranDry();
        }
    }

    static void OnWrite(pa_stream* stream, std::size_t bytes, void* data) {
        auto* self = static_cast<Pulse*>(data);
        // Done here because this runs on the loop's own thread. Each Start has a new Pulse and a
        // new thread, so the flag starts false again.
        if (!self->raised) {
            RaiseAudioThread();
            self->raised = true;
        }
        // The server may lend a smaller buffer than asked for, so the request is filled in pieces
        // until less than a frame is left.
        while (bytes >= kFrameBytes) {
            void* buffer = nullptr;
            std::size_t size = bytes;
            if (pa_stream_begin_write(stream, &buffer, &size) < 0 || !buffer) {
                return;
            }
            // Cut to what is still wanted and to whole frames: 1003 bytes become 125 frames, 1000
            // bytes.
            size = std::min(size, bytes) / kFrameBytes * kFrameBytes;
            auto* frames = static_cast<float*>(buffer);
            // Left and right go into the same buffer, from offsets 0 and 1 in strides of 2: frame
            // n lands at 2n and 2n + 1.
            fluid_synth_write_float(self->owner->m_synth, static_cast<int>(size / kFrameBytes),
                                    frames, 0, 2, frames, 1, 2);
            if (pa_stream_write(stream, buffer, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                return;
            }
            bytes -= size;
        }
    }
};

PulseOutput::PulseOutput(fluid_synth_t* synth, Options options, Hooks hooks)
    : m_synth(synth), m_options(std::move(options)), m_hooks(std::move(hooks)) {
    m_grantedFrames = m_options.bufferFrames;
}

PulseOutput::~PulseOutput() {
    Stop();
}

bool PulseOutput::Start(std::string* why) {
    Stop();
    // The reason is a string of its own by now, as Stop destroys the context it came from.
    auto fail = [&](const std::string& reason) {
        if (why) {
            *why = reason;
        }
        Stop();
        return false;
    };
    m_pulse = std::make_unique<Pulse>();
    Pulse& p = *m_pulse;
    p.owner = this;
    p.loop = pa_threaded_mainloop_new();
    if (!p.loop) {
        return fail("cannot make libpulse's main loop");
    }
    p.context = pa_context_new(pa_threaded_mainloop_get_api(p.loop), m_options.name.c_str());
    if (!p.context) {
        return fail("cannot make a PulseAudio context");
    }
    // Set before connecting, so no state change is missed. The loop's thread does not run yet, so
    // no lock is needed up to its start.
    pa_context_set_state_callback(p.context, &Pulse::OnContextState, &p);
    if (pa_context_connect(p.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return fail(p.ContextError());
    }
    if (pa_threaded_mainloop_start(p.loop) < 0) {
        return fail("cannot start libpulse's main loop");
    }
    pa_threaded_mainloop_lock(p.loop);
    // One deadline covers all three waits below: if connecting takes 2 s, the server query and the
    // stream have 3 s left between them.
    p.deadline = pa_context_rttime_new(p.context, AnswerDeadline(), &Pulse::OnDeadline, &p);
    // A failure while the loop is held: the server's reason, taken before the loop is let go.
    auto failLocked = [&] {
        // Unlock comes before fail, because Stop joins the loop's thread, which could not finish
        // while this thread held the lock.
        const std::string error = p.tooLate ? NoAnswer() : p.ContextError();
        p.ForgetDeadline();
        pa_threaded_mainloop_unlock(p.loop);
        return fail(error);
    };
    // Until the server answers; it says no at once when there is none.
    pa_context_state_t state;
    // The state is read anew after each wake, since a signal does not say what it was for.
    while ((state = pa_context_get_state(p.context)) != PA_CONTEXT_READY &&
           PA_CONTEXT_IS_GOOD(state) && !p.tooLate) {
        pa_threaded_mainloop_wait(p.loop);
    }
    if (state != PA_CONTEXT_READY) {
        return failLocked();
    }
    // Asked before the stream is made because the answer decides prebuf. If the query fails
    // without running out of time, Start goes on as for PulseAudio.
    if (pa_operation* query = pa_context_get_server_info(p.context, &Pulse::OnServerInfo, &p)) {
        while (!p.answered && pa_operation_get_state(query) == PA_OPERATION_RUNNING && !p.tooLate) {
            pa_threaded_mainloop_wait(p.loop);
        }
        pa_operation_unref(query);
        if (p.tooLate) {
            return failLocked();
        }
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(m_options.rate),
                              kChannels};
    p.stream = pa_stream_new(p.context, "playback", &spec, nullptr);
    if (!p.stream) {
        return failLocked();
    }
    pa_stream_set_state_callback(p.stream, &Pulse::OnStreamState, &p);
    pa_stream_set_write_callback(p.stream, &Pulse::OnWrite, &p);
    pa_stream_set_underflow_callback(p.stream, &Pulse::OnUnderflow, &p);
    // The whole buffering in the server's queue, asked for again in quarters: a stream left to
    // the server's defaults holds two seconds, and one not yet linked to a sink takes them at
    // once.
    const auto bytes = static_cast<std::uint32_t>(m_options.bufferFrames * kFrameBytes);
    // With 640 frames, tlength is 5120 bytes and minreq 1280, or 160 frames. A value of -1 leaves
    // the choice to the server; fragsize matters only for recording.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = bytes;
    // No prebuffering on PulseAudio: a refill that comes late loses the sound that is already
    // past, instead of holding the stream back and playing all that follows later (with the
    // default, a loaded machine's stream falls seconds behind). PipeWire's PulseAudio server
    // drops all that comes late to such a stream, which under load can be nearly all of it:
    // there the default.
    attributes.prebuf = p.pipeWire ? static_cast<std::uint32_t>(-1) : 0u;
    attributes.minreq = std::max<std::uint32_t>(bytes / 4, kFrameBytes);
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags = PA_STREAM_ADJUST_LATENCY;
    // From here OnWrite can run during the wait below, so the synth must be ready to render before
    // Start is called.
    if (pa_stream_connect_playback(p.stream,
                                   m_options.device.empty() ? nullptr : m_options.device.c_str(),
                                   &attributes, flags, nullptr, nullptr) < 0) {
        return failLocked();
    }
    pa_stream_state_t streamState;
    while ((streamState = pa_stream_get_state(p.stream)) != PA_STREAM_READY &&
           PA_STREAM_IS_GOOD(streamState) && !p.tooLate) {
        pa_threaded_mainloop_wait(p.loop);
    }
    if (streamState != PA_STREAM_READY) {
        return failLocked();
    }
    p.ForgetDeadline();
    // The server may grant other sizes than those asked for; these are the ones in force.
    if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(p.stream)) {
        m_grantedFrames = static_cast<int>(granted->tlength / kFrameBytes);
        m_requestFrames = static_cast<int>(granted->minreq / kFrameBytes);
    }
    // Set while the lock is still held, so no state callback can slip in between the stream being
    // ready and losses being told.
    p.playing = true;
    pa_threaded_mainloop_unlock(p.loop);
    return true;
}

// Uses a plain main loop turned on the caller's thread, so it needs no lock and blocks until the
// answer, a failure or the deadline. The rate stays 0 when there is no such sink; running out of
// time takes precedence and gives -1.
double PulseOutput::SinkRate(const std::string& device) {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) {
        return 0.0;
    }
    double rate = 0.0;
    bool tooLate = false;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Brevanta");
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        pa_time_event* deadline = pa_context_rttime_new(
            context, AnswerDeadline(),
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
                *static_cast<bool*>(data) = true;
            },
            &tooLate);
        pa_context_state_t state;
        while ((state = pa_context_get_state(context)) != PA_CONTEXT_READY &&
               PA_CONTEXT_IS_GOOD(state) && !tooLate) {
            // Blocks until some event is handled; the deadline is an event of this loop, so it
            // ends the block as well.
            pa_mainloop_iterate(loop, 1, nullptr);
        }
        if (state == PA_CONTEXT_READY) {
            const auto onSink = [](pa_context*, const pa_sink_info* info, int, void* data) {
                // libpulse calls once more with a null info to mark the end of the list, which
                // must not touch the rate.
                if (info) {
                    *static_cast<double*>(data) = info->sample_spec.rate;
                }
            };
            pa_operation* query = pa_context_get_sink_info_by_name(
                context, device.empty() ? "@DEFAULT_SINK@" : device.c_str(), onSink, &rate);
            while (query && pa_operation_get_state(query) == PA_OPERATION_RUNNING &&
                   PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && !tooLate) {
                pa_mainloop_iterate(loop, 1, nullptr);
            }
            if (query) {
                pa_operation_unref(query);
            }
        }
        if (deadline) {
            pa_mainloop_get_api(loop)->time_free(deadline);
        }
        pa_context_disconnect(context);
    }
    if (context) {
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    return tooLate ? -1.0 : rate;
}

// Must not be called from a hook on the loop's thread, which can neither take this lock nor join
// itself. Calling it again, or before Start, does nothing.
void PulseOutput::Stop() {
    if (!m_pulse) {
        return;
    }
    Pulse& p = *m_pulse;
    if (p.loop) {
        pa_threaded_mainloop_lock(p.loop);
        // Set, and the callbacks removed, before disconnecting: the disconnect itself changes the
        // states and would otherwise look like a loss.
        p.stopping = true;
        p.ForgetDeadline();
        if (p.stream) {
            pa_stream_set_write_callback(p.stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(p.stream, nullptr, nullptr);
            pa_stream_set_state_callback(p.stream, nullptr, nullptr);
            pa_stream_disconnect(p.stream);
        }
        if (p.context) {
            pa_context_set_state_callback(p.context, nullptr, nullptr);
            pa_context_disconnect(p.context);
        }
        pa_threaded_mainloop_unlock(p.loop);
    }
    // Outside the lock, since the destructor joins the loop's thread.
    m_pulse.reset();
    m_grantedFrames = m_options.bufferFrames;
}

}  // namespace brevanta::sound
