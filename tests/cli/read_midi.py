"""Reads a Standard MIDI File with mido and prints what it holds, one line each:

format <type> tracks <count>
tempo <microseconds per quarter> time <numerator>/<denominator>
<ms> <channel> <note>:<velocity>   for every note-on, in file order (velocity 0 closes a note)
Times are exact fractions of milliseconds, such as 2632 or 2632/3.
end <ms>                           the end of the track
hanging <count>                    note-ons never closed by a note-off
"""
import sys
from fractions import Fraction

import mido

midi = mido.MidiFile(sys.argv[1])
print(f"format {midi.type} tracks {len(midi.tracks)}")
track = midi.tracks[0]
tempo = next(m.tempo for m in track if m.type == "set_tempo")
signature = next(m for m in track if m.type == "time_signature")
print(f"tempo {tempo} time {signature.numerator}/{signature.denominator}")

ticks = 0
open_notes = {}
for message in track:
    ticks += message.time
    ms = Fraction(ticks * tempo, 1000 * midi.ticks_per_beat)
    if message.type == "note_on":
        print(f"{ms} {message.channel + 1} {message.note}:{message.velocity}")
    if message.type == "note_on" and message.velocity > 0:
        open_notes[message.note] = open_notes.get(message.note, 0) + 1
    elif message.type in ("note_on", "note_off"):
        open_notes[message.note] = open_notes.get(message.note, 0) - 1
    elif message.type == "end_of_track":
        print(f"end {ms}")
print(f"hanging {sum(n for n in open_notes.values() if n > 0)}")
