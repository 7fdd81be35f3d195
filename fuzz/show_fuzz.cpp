// SPDX-License-Identifier: Apache-2.0
// Any bytes as a show file: the table reader, the apply step and the events
// section (with the old numbering too) must end in a value or a FileError.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "showfile/ShowFile.h"

using namespace tolmara;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void checkEvents(const EventsSectionOutcome& o) {
    check(o.messages.size() <= 1);
    check(o.replaceList || o.events.empty());
    check(o.failure.empty() || o.label.empty());
}

// A show with every kind of value once: it must write and read back equal.
void checkWholeShowRoundTrip() {
    auto show = std::make_unique<ShowFileData>();
    show->submasterNames[3] = "Front caf\xC3\xA9";
    show->chaserNames[17] = "  Strobe";
    show->chaseSpeed[ShowState::countIndex(2, 40)] = -32768;
    show->chaseStepCount[ShowState::countIndex(4, 16)] = 64;
    show->chaseMemory[ShowState::chaseIndex(4, 16, 64, 63)] = INT32_MAX;
    show->submasterMemory[100] = -1;
    show->presetStored[32] = true;
    show->presetChasers[ShowState::presetPlayerIndex(32, 4)] = 255;
    show->presetFaderPositions[ShowState::presetSubIndex(32, 12)] = 7;
    show->transmitterInterval = 35;
    show->byteGapWait = 32767;
    show->events = {{"10000123", 5}, {"", -7}};
    ShowFileReader r = ShowFileReader::fromBytes(encodeShowV4(*show));
    auto back = std::make_unique<ShowFileData>();
    r.readTables(*back);
    back->events = r.readEvents().events;
    check(*back == *show);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static auto state = std::make_unique<ShowState>();
    // Reused from input to input: a fresh value would zero 1.5 MB each time.
    static auto show = std::make_unique<ShowFileData>();
    static const bool roundTripChecked = (checkWholeShowRoundTrip(), true);
    (void)roundTripChecked;

    ShowFileReader reader = ShowFileReader::overBytes(bytes);
    if (reader.version()) {
        try {
            reader.readTables(*show);
            applyShowTables(*show, *state);
            checkEvents(reader.readEvents());
        } catch (const FileError&) {
        }
    } else {
        check(!reader.refusal().empty());
    }

    // The same bytes as an events section on their own.
    TextFileReader lines = TextFileReader::overBytes(bytes);
    EventsSectionOutcome events = readEventsSection(lines, showEventsRules(ShowVersion::V3));
    checkEvents(events);
    if (events.failure.empty() && events.messages.empty()) {
        // What reads cleanly writes back, as the end of a V4 show, and reads
        // again the same.
        const std::string encoded = encodeShowEvents(events.events);
        TextFileReader again = TextFileReader::overBytes(encoded);
        EventsSectionOutcome back = readEventsSection(again, showEventsRules(ShowVersion::V4));
        check(back.events == events.events && back.messages.empty() && back.failure.empty());
    }
    return 0;
}
