// SPDX-License-Identifier: Apache-2.0
// Events files (".EVE"): the events list on its own.
//
//   1  magic: "EVENTS4" (written) or "EVENTS" (old numbering, read only)
//   2  N, the number of events, 16-bit
//   3  N × (time code text, action code 32-bit)
//
// Also taking the events section out of a show file. The caller owns the
// list box, the label, the title and the message boxes: every reader returns
// an outcome that says what to show and whether to replace the list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "showfile/ShowFile.h"

namespace tolmara {

inline constexpr const char* kEventsMagicV4 = "EVENTS4";
inline constexpr const char* kEventsMagicV3 = "EVENTS";
inline constexpr const char* kNotAnEventsFile = "Not a mpv EVENTS V.3 or V.4 file !";
inline constexpr const char* kEventsFileCorrupted = "ERROR: Events File Corrupted";
inline constexpr const char* kNoEventsInShow = "ERROR: No events data at this File or Corrupted";
inline constexpr const char* kNoEventsInFile = "Sorry, No events at this File";
inline constexpr const char* kLessEventDataFixed = "ERROR Less events Data than expected! (fixed)";
inline constexpr const char* kEventsCheckedOk = " events data Checked OK!";
inline constexpr const char* kNoEventsToSave = "No Events to Save!!";

struct EventsFileOutcome {
    // The first line was right and the events part was read: the caller sets
    // the playback desk's title from the file name (also after the messages
    // of a short or overlong file), unless failure is set.
    bool eventsPartRead = false;
    bool replaceList = false;           // replace the list with events
    std::vector<EventLine> events;      // file order
    std::vector<std::string> messages;  // message boxes, in order
    std::string label;                  // events label text, "" = leave it
    std::string failure;                // description of a failure (cannot read, not a number ...)
};

// Loading an events file: path or the file's bytes.
EventsFileOutcome loadEventsFile(const std::string& path);
EventsFileOutcome loadEventsBytes(std::string_view bytes, std::string name = "the events file");

// The events section of a show file (V3 or V4); nothing else is read.
EventsFileOutcome extractShowEvents(const std::string& path);
EventsFileOutcome extractShowEventsBytes(std::string_view bytes, std::string name = "the show file");

// The events file's bytes; throws FileError for a time code that code page
// 1252 cannot hold or more than 32767 events.
std::string encodeEventsFile(const std::vector<EventLine>& events);
// encodeEventsFile, saved atomically over path (FileError on failure).
void saveEventsFile(const std::string& path, const std::vector<EventLine>& events);

}  // namespace tolmara
