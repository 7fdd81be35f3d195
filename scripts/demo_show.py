#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes a small demonstration show (a ".sld" file) for the screenshots.

The rig it assumes: channels 1-8 front wash, 9-16 back light (red, green,
blue, amber, twice), 17-24 floor cans, 25-32 specials. It programs a few
chasers on each player, four submaster looks, three presets and a handful
of events on the first track.
Usage: demo_show.py OUTPUT.sld
"""
import sys

STEPS = 64      # steps per chaser in the file
PRESETS = 32    # presets 0..32 in the file

sub_names = ["Front", "Back", "Full", "Special"] + [str(i) for i in range(5, 13)]

# chasers[bank][chaser] = (name, speed, [step levels: {channel (1-based): level}])
def running(first, count, level=255):
    return [{first + i: level} for i in range(count)]

def ping_pong(first, count):
    order = list(range(count)) + list(range(count - 2, 0, -1))
    return [{first + i: 255} for i in order]

chasers = {
    1: {
        1: ("Colours", 40, [{9: 255, 13: 255}, {10: 255, 14: 255}, {11: 255, 15: 255}, {12: 255, 16: 255}]),
        2: ("Breathe", 30, [{c: 255 for c in range(1, 9)}, {c: 60 for c in range(1, 9)}]),
        3: ("Sunset", 20, [{12: 255, 9: 120}, {9: 255, 12: 80}, {11: 200, 9: 60}]),
    },
    2: {
        1: ("Run 1-8", 140, running(17, 8)),
        2: ("Pingpong", 200, ping_pong(17, 8)),
        3: ("Odd/even", 90, [{c: 255 for c in range(17, 25, 2)}, {c: 255 for c in range(18, 25, 2)}]),
        4: ("Flash", 400, [{c: 255 for c in range(1, 33)}, {}]),
    },
    3: {
        1: ("Sparkle", 240, [{25 + (s * 5) % 8: 255, 25 + (s * 3 + 1) % 8: 180} for s in range(8)]),
        2: ("Spec L-R", 100, running(25, 8, 200)),
    },
    4: {
        1: ("Build", 120, [{c: 255 for c in range(1, 2 + s)} for s in range(8)]),
        2: ("Sweep", 160, ping_pong(9, 8)),
    },
}

submasters = {
    0: {c: 230 for c in range(1, 9)},
    1: {11: 255, 15: 255, 9: 40, 13: 40},
    2: {**{c: 200 for c in range(1, 17)}, **{c: 150 for c in range(17, 25)}},
    3: {25: 255, 28: 255, 31: 180},
}

# presets[p] = (chasers of players 1..4, speed bars 1..4, submaster fader positions 0..11)
ZERO = 255
presets = {
    0: ([1, 1, 0, 0], [100, 100, 100, 100], [0, 60] + [ZERO] * 10),
    1: ([2, 3, 1, 0], [100, 80, 100, 100], [ZERO, ZERO, 0] + [ZERO] * 9),
    2: ([0, 0, 2, 1], [100, 100, 120, 100], [100, ZERO, ZERO, 0] + [ZERO] * 8),
}

# (song, milliseconds, action code): 64.. are presets 01.., 100 "Chasers Off"
events = [(1, 0, 64), (1, 12000, 65), (1, 24500, 66), (1, 36000, 100)]


def default_chaser_name(bank, chaser):
    return "chaser 11" if (bank, chaser) == (1, 11) else "Chaser %d" % chaser


def main():
    lines = []
    text = lines.append
    def num(v):
        lines.append((" %d " % v) if v >= 0 else ("%d " % v))

    text("LUMAVOXV4")
    for name in sub_names:
        text(name)
    for bank in range(1, 5):
        for chaser in range(1, 17):
            entry = chasers[bank].get(chaser)
            text(entry[0] if entry else default_chaser_name(bank, chaser))
    for bank in range(1, 5):
        for chaser in range(1, STEPS + 1):
            entry = chasers[bank].get(chaser)
            num(entry[1] if entry else 140)
    for bank in range(1, 5):
        for chaser in range(1, STEPS + 1):
            entry = chasers[bank].get(chaser)
            num(len(entry[2]) if entry else 1)
    for bank in range(1, 5):
        for chaser in range(1, 17):
            steps = chasers[bank].get(chaser, (None, None, []))[2]
            for step in range(1, STEPS + 1):
                levels = steps[step - 1] if step <= len(steps) else {}
                for channel in range(64):
                    num(levels.get(channel + 1, 0))
    for sub in range(12):
        for channel in range(64):
            num(submasters.get(sub, {}).get(channel + 1, 0))
    for p in range(PRESETS + 1):
        stored = presets.get(p)
        text("True" if stored else "False")
        players, speeds, faders = stored if stored else ([0] * 4, [100] * 4, [ZERO] * 12)
        for v in players:
            num(v)
        for v in speeds:
            num(v)
        for v in faders + [0]:
            num(v)
    num(70)   # transmitter interval, ms
    num(50)
    num(20)
    num(20)
    num(len(events))
    for song, ms, code in events:
        text(str(song * 10000000 + ms))
        num(code)
    assert len(lines) == 264232 + 2 * len(events), len(lines)
    with open(sys.argv[1], "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode("cp1252"))


if __name__ == "__main__":
    main()
