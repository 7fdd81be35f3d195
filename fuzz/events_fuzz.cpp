// SPDX-License-Identifier: Apache-2.0
// Any bytes as an events file and as a show to extract events from.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "showfile/EventsFile.h"

using namespace tolmara;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void checkOutcome(const EventsFileOutcome& o) {
    check(o.messages.size() <= 1);
    check(o.replaceList || o.events.empty());
    check(o.replaceList ? o.eventsPartRead : true);
    check(o.events.size() <= 32767);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    EventsFileOutcome loaded = loadEventsBytes(bytes);
    checkOutcome(loaded);
    if (loaded.label == kEventsCheckedOk) {
        // A clean load saves and loads back to the same events.
        EventsFileOutcome again = loadEventsBytes(encodeEventsFile(loaded.events));
        check(again.events == loaded.events);
        check(again.label == kEventsCheckedOk);
    }
    checkOutcome(extractShowEventsBytes(bytes));
    return 0;
}
