#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes sample show, patch and events files for the readers' tests.

Made from the file layouts alone, independently of the desk's own writers:
  v4.sld    a "LUMAVOXV4" show with every section and three events
  v3.sld    a "LUMAVOXV3" show (16 chasers, 16 steps, presets 0..16) with
            old-numbered action codes
  patch.PAT a "DMXPATCHV3" patch with labels and 257 entries
  old.EVE   an "EVENTS" events file with old-numbered action codes

Every value comes from the formulas below; the tests compute the same ones.
Usage: generate_files.py OUTPUT_FOLDER
"""
import os
import sys


def speed(bank, chaser):
    return (bank * 37 + chaser * 11) % 401


def step_count(bank, chaser):
    return 1 + (bank * 5 + chaser) % 64


def level(bank, chaser, step, channel):
    return (bank * 53 + chaser * 29 + step * 7 + channel * 3) % 256


def sub_level(sub, channel):
    return (sub * 19 + channel * 5) % 256


def preset_used(p):
    return p % 3 == 0


def preset_chaser(p, player):
    return (p + player) % 17


def preset_speed(p, player):
    return (p * 5 + player * 11) % 401


def preset_fader(p, fader):
    return (p * 3 + fader * 7) % 256


def submaster_name(i):
    return "Sub %d \u00e9" % (i + 1)          # é


def chaser_name(player, button):
    return "Chaser %d-%d \u20ac" % (player, button)   # €


V4_EVENTS = [("10000123", 5), ("10012345", 106), ("20000000", 64)]
V3_EVENTS = [("1000000%d" % i, code) for i, code in enumerate([0, 15, 16, 79, 80, 95, 100])]


class Lines:
    def __init__(self):
        self.lines = []

    def text(self, s):
        self.lines.append(s)

    def num(self, v):
        # one blank before a value that is not negative, one blank after
        self.lines.append((" %d " % v) if v >= 0 else ("%d " % v))

    def save(self, path):
        data = "".join(line + "\r\n" for line in self.lines)
        with open(path, "wb") as f:
            f.write(data.encode("cp1252"))


def show(version):
    steps = 64 if version == 4 else 16
    presets = 32 if version == 4 else 16
    f = Lines()
    f.text("LUMAVOXV4" if version == 4 else "LUMAVOXV3")
    for i in range(12):
        f.text(submaster_name(i))
    for player in range(1, 5):
        for button in range(1, 17):
            f.text(chaser_name(player, button))
    for bank in range(1, 5):
        for chaser in range(1, steps + 1):
            f.num(speed(bank, chaser))
    for bank in range(1, 5):
        for chaser in range(1, steps + 1):
            f.num(step_count(bank, chaser))
    for bank in range(1, 5):
        for chaser in range(1, 17):
            for step in range(1, steps + 1):
                for channel in range(64):
                    f.num(level(bank, chaser, step, channel))
    for sub in range(12):
        for channel in range(64):
            f.num(sub_level(sub, channel))
    for p in range(presets + 1):
        if version == 4:
            f.text("True" if preset_used(p) else "False")
        else:
            # the older files: booleans in other spellings
            f.text(("-1", "true", "TRUE")[p % 3] if preset_used(p) else ("0", "false")[p % 2])
        for player in range(1, 5):
            f.num(preset_chaser(p, player))
        for player in range(1, 5):
            f.num(preset_speed(p, player))
        for fader in range(13):
            f.num(preset_fader(p, fader))
    f.num(35 if version == 4 else 50)
    f.num(60)
    f.num(25)
    f.num(30)
    events = V4_EVENTS if version == 4 else V3_EVENTS
    f.num(len(events))
    for time_code, code in events:
        f.text(time_code)
        f.num(code)
    expected = 264232 if version == 4 else 66888
    assert len(f.lines) == expected + 2 * len(events), len(f.lines)
    return f


def patch_label(i):
    return (" %d" % (i + 1)) if i < 16 else "Ch %d \u00e9" % (i + 1)


def patch_entry(i):
    return (i * 7) % 70 - 3


def patch():
    f = Lines()
    f.text("DMXPATCHV3")
    for i in range(64):
        f.text(patch_label(i))
    for i in range(257):
        f.num(patch_entry(i))
    assert len(f.lines) == 322
    return f


def old_events():
    f = Lines()
    f.text("EVENTS")
    f.num(len(V3_EVENTS))
    for time_code, code in V3_EVENTS:
        f.text(time_code)
        f.num(code)
    return f


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    show(4).save(os.path.join(out, "v4.sld"))
    show(3).save(os.path.join(out, "v3.sld"))
    patch().save(os.path.join(out, "patch.PAT"))
    old_events().save(os.path.join(out, "old.EVE"))


if __name__ == "__main__":
    main()
