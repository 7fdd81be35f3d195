// SPDX-License-Identifier: Apache-2.0
#include "remote/MidiStream.h"

#include <cstdio>

namespace tolmara {

namespace {

// Cuts a raw MIDI byte stream into whole messages and names them for people, keeping its place
// between calls so that a message may arrive in pieces. feed() sorts the bytes: real-time ones go
// straight out, SysEx content collects until F7, other status bytes go to startMessage(), and data
// bytes fill current_ until wanted_ falls to zero. startMessage() first has cutShort() report and
// drop whatever was unfinished. Outside a SysEx, a wanted_ above zero means that current_ holds a
// status byte and the data read so far.
std::string hex(std::uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", b);
    return text;
}

std::string messageName(std::uint8_t status) {
    // Channel messages carry their channel in the low four bits, so 0x93 is masked to 0x90 and
    // named "note-on". System bytes all mask to 0xF0, which has no case here, and go on to the
    // exact match below.
    switch (status & 0xF0) {
    case 0x80: return "note-off";
    case 0x90: return "note-on";
    case 0xA0: return "key pressure";
    case 0xB0: return "CC";
    case 0xC0: return "program change";
    case 0xD0: return "channel pressure";
    case 0xE0: return "pitch bend";
    default: break;
    }
    switch (status) {
    case 0xF0: return "SysEx";
    case 0xF1: return "MTC quarter frame";
    case 0xF2: return "song position";
    case 0xF3: return "song select";
    case 0xF6: return "tune request";
    case 0xF8: return "clock";
    case 0xFA: return "start";
    case 0xFB: return "continue";
    case 0xFC: return "stop";
    case 0xFE: return "active sensing";
    case 0xFF: return "reset";
    default: return hex(status);
    }
}

}  // namespace

int MidiStream::dataLength(std::uint8_t status) {
    if (status < 0x80) return -1;
    if (status < 0xF0) {
        const std::uint8_t kind = status & 0xF0;
        return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
    }
    switch (status) {
    case 0xF1:
    case 0xF3: return 1;
    case 0xF2: return 2;
    case 0xF6:
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
    case 0xFF: return 0;
    default: return -1;
    }
}

std::string MidiStream::describe(const MidiBytes& m) {
    if (m.empty()) return "nothing";
    const std::uint8_t status = m[0];
    if (status == 0xF0) return "SysEx (" + std::to_string(m.size()) + " bytes)";
    std::string text = messageName(status);
    // The wire counts channels from 0 and people from 1: status 0x91 is shown as "ch 2".
    if (status < 0xF0) text += " ch " + std::to_string((status & 0x0F) + 1);
    // Pitch bend is 14 bits, low seven first, centred on 8192: E0 00 40 is 64 * 128 + 0 - 8192 =
    // 0, and the range is -8192..8191. The size test keeps m[1] and m[2] inside the message; any
    // other length is listed byte by byte below.
    if ((status & 0xF0) == 0xE0 && m.size() == 3) {
        return text + " " + std::to_string((m[2] << 7 | m[1]) - 8192);
    }
    for (std::size_t i = 1; i < m.size(); ++i) text += " " + std::to_string(m[i]);
    return text;
}

// Unlike cutShort(), this reports nothing about what it drops and also forgets the running status,
// so data bytes that follow need a new status byte.
void MidiStream::reset() {
    current_.clear();
    wanted_ = 0;
    runningStatus_ = 0;
    inSysex_ = false;
    sysexTooLong_ = false;
}

void MidiStream::cutShort(std::vector<std::string>& problems) {
    if (inSysex_) {
        // An overlong SysEx was already reported when it hit the limit, so it gets no second line
        // here.
        if (!sysexTooLong_) problems.push_back("a SysEx message was cut short; it is dropped");
        inSysex_ = false;
        sysexTooLong_ = false;
    } else if (!current_.empty() && wanted_ > 0) {
        // current_ includes the status byte, hence the - 1. For 90 3C followed by a new status
        // byte, size is 2 and wanted_ is 1, which reads "after 1 of its 2 data bytes".
        problems.push_back("a " + messageName(current_[0]) + " message was cut short after " +
                           std::to_string(current_.size() - 1) + " of its " +
                           std::to_string(current_.size() - 1 + static_cast<std::size_t>(wanted_)) +
                           " data bytes; it is dropped");
    }
    current_.clear();
    wanted_ = 0;
}

void MidiStream::startMessage(std::uint8_t status, std::vector<MidiBytes>& messages, std::vector<std::string>& problems) {
    cutShort(problems);
    if (status == 0xF0) {
        inSysex_ = true;
        current_.assign(1, status);
        // System common messages end running status.
        runningStatus_ = 0;
        return;
    }
    // feed() takes the F7 that closes a SysEx itself, so one that gets here has nothing to close.
    if (status == 0xF7) {
        problems.push_back("an end of SysEx (F7) came without its start; it is ignored");
        return;
    }
    const int length = dataLength(status);
    if (length < 0) {
        problems.push_back("the undefined status byte " + hex(status) + " is ignored");
        runningStatus_ = 0;
        return;
    }
    // Zero stands for "no running status"; it cannot be mistaken for a real one, as channel
    // statuses start at 0x80.
    runningStatus_ = status < 0xF0 ? status : 0;
    if (length == 0) {
        messages.push_back(MidiBytes{status});
        return;
    }
    current_.assign(1, status);
    wanted_ = length;
}

void MidiStream::feed(const std::uint8_t* data, std::size_t size, std::vector<MidiBytes>& messages,
                      std::vector<std::string>& problems) {
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = data[i];
        // Tested before anything else so that current_, wanted_ and the running status stay as
        // they are: 90 3C F8 64 gives F8 first, then 90 3C 64.
        if (b >= 0xF8) {
            // Real time: on its own, whatever it interrupted goes on after it.
            if (dataLength(b) == 0) messages.push_back(MidiBytes{b});
            else problems.push_back("the undefined status byte " + hex(b) + " is ignored");
            continue;
        }
        if (inSysex_) {
            if (b == 0xF7) {
                if (!sysexTooLong_) {
                    current_.push_back(b);
                    messages.push_back(std::move(current_));
                }
                current_.clear();
                inSysex_ = false;
                sysexTooLong_ = false;
                continue;
            }
            if (b < 0x80) {
                if (sysexTooLong_) continue;
                // The + 1 keeps room for the closing F7, so a kept SysEx is at most kMaxSysex
                // bytes with F0 and F7 counted.
                if (current_.size() + 1 >= kMaxSysex) {
                    problems.push_back("a SysEx message longer than " + std::to_string(kMaxSysex / 1024) +
                                       " kB is dropped");
                    // The state stays "in a SysEx" so that the rest of its data is swallowed
                    // silently; otherwise those bytes would be read as stray data or running
                    // status.
                    sysexTooLong_ = true;
                    current_.clear();
                    current_.shrink_to_fit();
                    continue;
                }
                current_.push_back(b);
                continue;
            }
            // Another status byte ends the SysEx before its F7.
            startMessage(b, messages, problems);
            continue;
        }
        if (b >= 0x80) {
            startMessage(b, messages, problems);
            continue;
        }
        // A data byte.
        if (wanted_ == 0) {
            if (runningStatus_ == 0) {
                problems.push_back("a data byte (" + std::to_string(b) + ") came with no status byte; it is ignored");
                continue;
            }
            // Running status: the repeated status is put back in front, so 90 3C 64 40 70 gives 90
            // 3C 64 and 90 40 70. runningStatus_ holds channel statuses only, so the length is 1
            // or 2 here, never -1.
            current_.assign(1, runningStatus_);
            wanted_ = dataLength(runningStatus_);
        }
        current_.push_back(b);
        if (--wanted_ == 0) {
            messages.push_back(current_);
            current_.clear();
        }
    }
}

}  // namespace tolmara
