// SPDX-License-Identifier: Apache-2.0
#include "showfile/EventsFile.h"

#include <climits>
#include <utility>

#include "platform/AtomicSave.h"

namespace tolmara {

namespace {

// Loads an events list from an events file or out of a show file, and writes one back. Either way
// in, the first line is checked and the reader then goes to readEventsSection with rules built
// here, which carry the message texts and the numbering. A refused first line comes back as a
// message box, a FileError as failure text. Saving uses the V4 form, so a list loaded from a V3
// file goes out with its new codes.
EventsSectionRules eventsFileRules(const char* missingCount, bool v3Numbering) {
    EventsSectionRules r;
    r.missingCount = missingCount;
    r.zeroCount = kNoEventsInFile;
    r.lessBeforeTimeCode = kLessEventDataFixed;
    r.lessAfterTimeCode = kLessEventData;
    r.more = kMoreEventData;
    r.checkedOk = kEventsCheckedOk;
    r.lenientCount = true;
    r.v3Numbering = v3Numbering;
    return r;
}

EventsFileOutcome fromSection(EventsSectionOutcome s) {
    EventsFileOutcome o;
    // Set even when s.failure is filled, for example after a bad action code, so callers have to
    // look at failure as well.
    o.eventsPartRead = true;
    o.replaceList = s.replaceList;
    o.events = std::move(s.events);
    o.messages = std::move(s.messages);
    o.label = std::move(s.label);
    o.failure = std::move(s.failure);
    return o;
}

EventsFileOutcome failed(const FileError& e) {
    EventsFileOutcome o;
    o.failure = e.what();
    return o;
}

EventsFileOutcome refused(std::string message) {
    EventsFileOutcome o;
    o.messages.push_back(std::move(message));
    return o;
}

EventsFileOutcome readEvents(TextFileReader reader) {
    reader.setKind("an events file");
    std::optional<std::string_view> first = reader.tryNext();
    if (first && *first == kEventsMagicV4) return fromSection(readEventsSection(reader, eventsFileRules(kEventsFileCorrupted, false)));
    if (first && *first == kEventsMagicV3) return fromSection(readEventsSection(reader, eventsFileRules(kEventsFileCorrupted, true)));
    std::string binary = reader.binaryRefusal();
    return refused(binary.empty() ? std::string(kNotAnEventsFile) : std::move(binary));
}

// The events section of a show: its tables are passed over unread.
EventsFileOutcome extractEvents(ShowFileReader show) {
    const std::optional<ShowVersion> v = show.version();
    if (!v) return refused(show.refusal());
    try {
        // V3 and V4 tables differ in length; with the wrong count the section would not start at
        // the number of events.
        show.lines().skip(*v == ShowVersion::V4 ? kShowTableLinesV4 : kShowTableLinesV3);
    } catch (const FileError& e) {
        return failed(e);
    }
    // Uses the lenient rules of an events file rather than showEventsRules: a negative count gives
    // kNoEventsInShow and keeps the list.
    return fromSection(readEventsSection(show.lines(), eventsFileRules(kNoEventsInShow, *v == ShowVersion::V3)));
}

}  // namespace

EventsFileOutcome loadEventsFile(const std::string& path) {
    try {
        return readEvents(TextFileReader::openFile(path));
    } catch (const FileError& e) {
        return failed(e);
    }
}

EventsFileOutcome loadEventsBytes(std::string_view bytes, std::string name) {
    return readEvents(TextFileReader::overBytes(bytes, std::move(name)));
}

EventsFileOutcome extractShowEvents(const std::string& path) {
    try {
        return extractEvents(ShowFileReader::openFile(path));
    } catch (const FileError& e) {
        return failed(e);
    }
}

EventsFileOutcome extractShowEventsBytes(std::string_view bytes, std::string name) {
    return extractEvents(ShowFileReader::overBytes(bytes, std::move(name)));
}

std::string encodeEventsFile(const std::vector<EventLine>& events) {
    // Loading clamps the count to 16 bits, so a longer list could not be read back whole.
    if (events.size() > static_cast<size_t>(INT16_MAX))
        throw FileError("An events file holds at most 32767 events; this list has " + std::to_string(events.size()) +
                        ". Nothing was saved.");
    TextFileWriter w;
    w.line(kEventsMagicV4);
    w.number(static_cast<long long>(events.size()));
    for (const auto& e : events) {
        w.line(e.timeCode);
        w.number(e.action);
    }
    return w.bytes();
}

void saveEventsFile(const std::string& path, const std::vector<EventLine>& events) {
    // The bytes are complete before saveFileAtomically is called, so an encoding error leaves the
    // file at path as it was.
    saveFileAtomically(path, encodeEventsFile(events));
}

}  // namespace tolmara
