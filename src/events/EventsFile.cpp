/*
 * Reads event lists out of events files and show files, and encodes and saves events files.
 * Loading from a path or from bytes ends in the same two readers: readEvents expects an events
 * file, while extractEvents first skips the tables of a show. Both judge the format by the first
 * line, then give the same TextFileReader to readEventsSection, which goes on from where it
 * stands. A file of the wrong kind is answered with a message, a read error with a failure text,
 * so callers must look at both.
 */
#include "events/EventsFile.h"

#include <climits>
#include <utility>

namespace tolmara {

namespace {

// Both kinds of file share these texts and the lenient count. They differ only in the text for a
// missing count and in the numbering, which follows the version of the file.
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

// Only this path sets eventsPartRead, so a caller can tell an events part that was reached from a
// file given up before it.
EventsFileOutcome fromSection(EventsSectionOutcome s) {
    EventsFileOutcome o;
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

EventsFileOutcome refused(const char* message) {
    EventsFileOutcome o;
    o.messages.push_back(message);
    return o;
}

EventsFileOutcome refusedBinary(const TextFileReader& reader, const char* kind) {
    EventsFileOutcome o;
    o.messages.push_back(binaryDataMessage(reader.name(), kind));
    return o;
}

EventsFileOutcome readEvents(TextFileReader reader) {
    reader.setKind("an events file");
    std::optional<std::string_view> first = reader.tryNext();
    if (first && *first == kEventsMagicV4) return fromSection(readEventsSection(reader, eventsFileRules(kEventsFileCorrupted, false)));
    if (first && *first == kEventsMagicV3) return fromSection(readEventsSection(reader, eventsFileRules(kEventsFileCorrupted, true)));
    // Asked only after both magic lines have failed to match, to choose the more telling of two
    // refusals.
    if (reader.startsWithBinaryData()) return refusedBinary(reader, "an events file");
    return refused(kNotAnEventsFile);
}

EventsFileOutcome extractEvents(TextFileReader reader) {
    reader.setKind("a show file");
    std::optional<std::string_view> first = reader.tryNext();
    std::optional<ShowVersion> v = first ? showVersionOf(*first) : std::nullopt;
    if (!v) return reader.startsWithBinaryData() ? refusedBinary(reader, "a show file") : refused(kNotAShowFile);
    try {
        // The number of table lines depends on the version, and a wrong count would start the
        // events part in the middle of other data.
        reader.skip(*v == ShowVersion::V4 ? kShowTableLinesV4 : kShowTableLinesV3);
    } catch (const FileError& e) {
        // Caught here because extractShowEventsBytes has no handler of its own.
        return failed(e);
    }
    return fromSection(readEventsSection(reader, eventsFileRules(kNoEventsInShow, *v == ShowVersion::V3)));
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
        return extractEvents(TextFileReader::openFile(path));
    } catch (const FileError& e) {
        return failed(e);
    }
}

EventsFileOutcome extractShowEventsBytes(std::string_view bytes, std::string name) {
    return extractEvents(TextFileReader::overBytes(bytes, std::move(name)));
}

std::string encodeEventsFile(const std::vector<EventLine>& events) {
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
    // The list is encoded in full before the save begins, so a list that is too long throws while
    // the file at the path is still untouched.
    saveFileAtomically(path, encodeEventsFile(events));
}

}  // namespace tolmara
