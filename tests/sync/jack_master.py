#!/usr/bin/python3
"""The tests' other JACK transport client, driven a line at a time on stdin.

  jack_master.py master BPM   the timebase master: bars and beats at BPM, 4 beats a bar
  jack_master.py watch        only starts, stops and locates the transport and reports it

Commands: start, stop, locate FRAME, tempo BPM (master), query, where, quit. Each is answered
with one line: "ok", for query "STATE BPM BEATS_PER_BAR BAR BEAT" (BBT fields "-" when none),
for where "CYCLE POSITION NOW": the server's frame at the start of the last cycle the master
gave a rolling position for, that position's frame, and the server's frame time now.
"""
import sys

import jack

TICKS_PER_BEAT = 1920.0


def main():
    mode = sys.argv[1]
    client = jack.Client('brevanta-test-transport', no_start_server=True)
    tempo = [float(sys.argv[2]) if mode == 'master' else 0.0]
    beats_per_bar = 4
    rolling_cycle = [-1, -1]

    def timebase(state, blocksize, pos, new_pos):
        # The position is the next cycle's, which begins a block after this one.
        if state == jack.ROLLING:
            rolling_cycle[:] = [client.last_frame_time + blocksize, pos.frame]
        frames_per_beat = pos.frame_rate * 60.0 / tempo[0]
        beats = pos.frame / frames_per_beat
        whole = int(beats)
        pos.valid = pos.valid | jack._lib.JackPositionBBT
        pos.bar = whole // beats_per_bar + 1
        pos.beat = whole % beats_per_bar + 1
        pos.tick = int((beats - whole) * TICKS_PER_BEAT)
        pos.bar_start_tick = (pos.bar - 1) * beats_per_bar * TICKS_PER_BEAT
        pos.beats_per_bar = beats_per_bar
        pos.beat_type = 4
        pos.ticks_per_beat = TICKS_PER_BEAT
        pos.beats_per_minute = tempo[0]

    # JACK 1 calls a timebase master only in the cycles it runs the client's process callback.
    client.set_process_callback(lambda frames: None)
    if mode == 'master':
        client.set_timebase_callback(timebase)
    client.activate()
    print('ready', flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        command = words[0]
        if command == 'start':
            client.transport_start()
        elif command == 'stop':
            client.transport_stop()
        elif command == 'locate':
            client.transport_locate(int(words[1]))
        elif command == 'tempo':
            # Taken with the next cycle's position while rolling.
            tempo[0] = float(words[1])
        elif command == 'query':
            state, pos = client.transport_query()
            fields = [pos.get(k, '-') for k in
                      ('beats_per_minute', 'beats_per_bar', 'bar', 'beat')]
            print(str(state).split('.')[-1], *fields, flush=True)
            continue
        elif command == 'where':
            print(*rolling_cycle, client.frame_time, flush=True)
            continue
        elif command == 'quit':
            break
        print('ok', flush=True)
    client.deactivate()
    client.close()


if __name__ == '__main__':
    main()
