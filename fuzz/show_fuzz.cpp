// Any bytes as a show file: the table reader, the apply step and the events
// section (with the old numbering too) must end in a value or a FileError.
#include <cstddef>
#include <cstdint>
#include <memory>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static auto state = std::make_unique<ShowState>();

    ShowFileReader reader = ShowFileReader::fromBytes(bytes);
    if (reader.version()) {
        try {
            ShowFileData show = reader.readTables();
            applyShowTables(show, *state);
            checkEvents(reader.readEvents());
        } catch (const FileError&) {
        }
    }

    // The same bytes as an events section on their own.
    TextFileReader lines = TextFileReader::fromBytes(bytes);
    EventsSectionOutcome events = readEventsSection(lines, showEventsRules(ShowVersion::V3));
    checkEvents(events);
    if (events.failure.empty() && events.messages.empty()) {
        // What reads cleanly writes back and reads again the same.
        ShowFileData again;
        again.events = events.events;
        ShowFileReader r = ShowFileReader::fromBytes(encodeShowV4(again));
        r.readTables();
        check(r.readEvents().events == events.events);
    }
    return 0;
}
