// SPDX-License-Identifier: Apache-2.0
// Show files (".sld"): everything programmed, in one line file.
//
// The desk writes "LUMAVOXV4" files and reads those and the older
// "LUMAVOXV3" ones. Sections in file order (loops nested, the first named
// outermost):
//    1  magic
//    2  12 playback submaster names
//    3  64 chaser names, player 1..4, button 1..16
//    4  chaseSpeed      bank 1..4, chaser 1..S                 16-bit
//    5  chaseStepCount  bank 1..4, chaser 1..S                 16-bit
//    6  chaseMemory     bank 1..4, chaser 1..16, step 1..S, channel 0..63   32-bit
//    7  submasterMemory submaster 0..11, channel 0..63         32-bit
//    8  presets 0..P, each: presetStored (boolean), presetChasers player
//       1..4 (byte), presetSpeeds player 1..4 (16-bit), presetFaderPositions
//       fader 0..12 (byte)
//    9  transmitter clock interval in ms                       32-bit
//   10..12  breakWait, strobeWait, byteGapWait                 16-bit
//   13  N, the number of events                                16-bit
//   14  N × (time code text, action code 32-bit)
// V4: S = 64, P = 32. V3: S = 16, P = 16, and V3 action codes are renumbered.
//
// Loading, as the caller wires it:
//   auto reader = ShowFileReader::openFile(path);        // FileError: cannot read
//   if (!reader.version()) -> message kNotAShowFile, stop
//   ShowFileData data = reader.readTables();             // FileError: nothing applied yet
//   clearShowState(); applyShowTables(data, state); names, interval ...
//   ShowEventsOutcome ev = reader.readEvents();          // messages, events, failure
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ShowState.h"
#include "platform/LineFile.h"

namespace tolmara {

enum class ShowVersion { V3, V4 };

inline constexpr const char* kShowMagicV4 = "LUMAVOXV4";
inline constexpr const char* kShowMagicV3 = "LUMAVOXV3";
inline constexpr const char* kNotAShowFile = "Not a LUMAVOX V.3 or V.4 file !";

// Lines of sections 2 to 12, between the magic and the event count.
inline constexpr long kShowTableLinesV4 = 264230;
inline constexpr long kShowTableLinesV3 = 66886;

// Messages of the show file's events section.
inline constexpr const char* kShowNoEvents = "Sorry but there is no events data";
inline constexpr const char* kShowEventsEmpty = "The Events List is Empty at this Show";
inline constexpr const char* kLessEventData = "ERROR Less events Data than expected!";
inline constexpr const char* kMoreEventData = "ERROR More events data than expected (ignored)";

struct EventLine {
    std::string timeCode;     // the list line's text, exactly as it is
    std::int32_t action = 0;  // V4 action code
    bool operator==(const EventLine&) const = default;
};

// Everything a show file carries. Tables have ShowState's shapes and index
// formulas, so copying onto ShowState is element for element.
struct ShowFileData {
    ShowVersion version = ShowVersion::V4;
    std::array<std::string, kSubmasters> submasterNames;
    // Player 1..4 × button 1..16 at (player − 1) · 16 + (button − 1).
    std::array<std::string, kBanks * kChasersPerBank> chaserNames;
    std::array<std::int16_t, 5 * 65> chaseSpeed{};
    std::array<std::int16_t, 5 * 65> chaseStepCount{};
    std::vector<std::int32_t> chaseMemory = std::vector<std::int32_t>(ShowState::kChaseMemorySize, 0);
    std::array<std::int32_t, 12 * kChannels> submasterMemory{};
    std::array<bool, 33> presetStored{};
    std::array<std::uint8_t, 33 * 5> presetChasers{};
    std::array<std::int16_t, 33 * 5> presetSpeeds{};
    std::array<std::uint8_t, 33 * 13> presetFaderPositions{};
    std::int32_t transmitterInterval = 70;  // ms
    std::int32_t breakWait = 0, strobeWait = 0, byteGapWait = 0;
    std::vector<EventLine> events;

    bool operator==(const ShowFileData&) const = default;
};

// A show's transmitter interval outside 10..750 ms is not taken: 0 or a
// negative value stops the clock, a huge one all but stops it, and either
// silences the output. The message for such an interval (naming it, the
// range and the interval kept), or "" when the desk takes it.
std::string refusedIntervalMessage(std::int32_t interval, std::int32_t kept);

// Chaser speeds outside 0..400 for chasers 1..16 (only a hand-edited file
// holds one) are brought to the nearer end of the range: a speed far above
// it rounds player 1's step interval to 0, which stops the player. Returns
// the message saying so, or "" when every speed is in range. Chaser indexes
// 17..64 belong to no chaser and are left as they are.
std::string limitChaseSpeeds(ShowFileData& show);

// Steps S and presets P + 1 a version covers.
int stepsCovered(ShowVersion v);
int presetsCovered(ShowVersion v);

// The version a first line names (exact text, letter case counts).
std::optional<ShowVersion> showVersionOf(std::string_view firstLine);

// V3 action code to V4: 0..15 → 64..79, 16..79 → 0..63, 80..95 → 96..111.
std::int32_t renumberV3Action(std::int32_t code);

// ---- saving ----

// The show tables and wait counts of state (names, interval and events are
// the caller's: they live in the windows).
ShowFileData captureShowTables(const ShowState& state);
// The V4 file's bytes. Throws FileError for a name or time code that code page
// 1252 cannot hold, or a value that would not read back (wait counts and the
// event count are 16-bit in the file).
std::string encodeShowV4(const ShowFileData& show);
// Sections 13 and 14 alone, as encodeShowV4 ends: the count and the events.
std::string encodeShowEvents(const std::vector<EventLine>& events);
// encodeShowV4, saved atomically over path.
void saveShowV4(const std::string& path, const ShowFileData& show);

// ---- loading ----

// Writes the elements the file's version covers onto state. A V3 show leaves
// chasers 17..64 of chaseSpeed/chaseStepCount, steps 17..64 of chaseMemory
// and presets 17..32 alone. Names, interval and events are the caller's.
void applyShowTables(const ShowFileData& show, ShowState& state);

// How the events part of a file is read: show files and events files share
// the loop and differ in their messages and in how the count is taken.
struct EventsSectionRules {
    std::string missingCount;        // the file ends before the count
    std::string zeroCount;           // the count is 0
    std::string lessBeforeTimeCode;  // the file ends where a time code was due
    std::string lessAfterTimeCode;   // the file ends after a time code
    std::string more;                // lines left over, or fewer events than N
    std::string checkedOk;           // label text when all is well ("" = none)
    // Events files: N is the nearest 16-bit number of what the line begins
    // with (0 when it holds none), and a negative N counts as a missing count
    // so the list is kept. Show files: N must be a 16-bit number.
    bool lenientCount = false;
    bool v3Numbering = false;
};

struct EventsSectionOutcome {
    bool replaceList = false;         // the caller's list is to be replaced by events
    std::vector<EventLine> events;    // in file order; valid also after a failure
    std::vector<std::string> messages;  // message boxes to show, in order
    std::string label;                // events label text, "" = leave it
    std::string failure;              // description of a failure that ended reading
};

EventsSectionOutcome readEventsSection(TextFileReader& reader, const EventsSectionRules& rules);

// The rules of a show file's sections 13 and 14.
EventsSectionRules showEventsRules(ShowVersion v);

class ShowFileReader {
public:
    // Throws FileError when the file cannot be read.
    static ShowFileReader openFile(const std::string& path);
    static ShowFileReader fromBytes(std::string_view bytes, std::string name = "the show file");
    // Without a copy: bytes must outlive the reader.
    static ShowFileReader overBytes(std::string_view bytes, std::string name = "the show file");

    // The version the first line names, or nothing (then show refusal()).
    std::optional<ShowVersion> version() const { return version_; }
    // Why a file without a version is refused: kNotAShowFile, or for a file
    // of binary data "<name> is not a show file: it holds binary data."
    std::string refusal() const;

    // Sections 2 to 12 into a fresh value. Throws FileError (with the line
    // number) on a missing line, a line that is not a number or a value too
    // large for its target. Call once, after a valid version().
    ShowFileData readTables();
    // The same into show, reusing its storage (a chase memory of 1.5 MB).
    // Elements the version does not cover keep what show held; after a
    // failure show holds a mix and is not to be applied.
    void readTables(ShowFileData& show);
    // Sections 13 and 14, after readTables().
    EventsSectionOutcome readEvents();

    TextFileReader& lines() { return reader_; }

private:
    explicit ShowFileReader(TextFileReader reader);
    TextFileReader reader_;
    std::optional<ShowVersion> version_;
};

}  // namespace tolmara
