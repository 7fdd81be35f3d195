// SPDX-License-Identifier: Apache-2.0
#include "showfile/PatchFile.h"

#include <utility>

#include "platform/AtomicSave.h"
#include "platform/LineFile.h"
#include "platform/NumberText.h"

namespace tolmara {

namespace {

// Reads and writes patch files and checks entries typed in the patch editor. readPatch collects
// labels and entries into an outcome and counts what it got; applyPatch later copies just that
// many onto the live tables, so a load that stops early still takes effect up to the stop. The
// order of lines here has to match encodePatch, since the lines carry no names.
PatchLoadOutcome readPatch(TextFileReader reader) {
    PatchLoadOutcome out;
    reader.setKind("a patch file");
    std::optional<std::string_view> first = reader.tryNext();
    if (!first || *first != kPatchMagic) {
        // Binary data gets a message of its own; magicOk stays false, so
        // nothing is taken from the file.
        out.failure = reader.binaryRefusal();
        return out;
    }
    out.magicOk = true;
    try {
        for (auto& label : out.data.labels) {
            label = reader.next();
            ++out.labelsRead;
        }
        for (auto& entry : out.data.entries) {
            entry = reader.nextInt16();
            // Counted after the value is stored, so a failing line is left out: a bad fifth entry
            // leaves labelsRead at 64 and entriesRead at 4, and applyPatch then changes slots 0 to
            // 3.
            ++out.entriesRead;
        }
    } catch (const FileError& e) {
        out.failure = e.what();
    }
    return out;
}

}  // namespace

PatchLoadOutcome loadPatchFile(const std::string& path) {
    try {
        return readPatch(TextFileReader::openFile(path));
    } catch (const FileError& e) {
        PatchLoadOutcome out;
        out.magicOk = true;  // not a wrong first line: the failure says what happened
        out.failure = e.what();
        return out;
    }
}

PatchLoadOutcome loadPatchBytes(std::string_view bytes, std::string name) {
    return readPatch(TextFileReader::overBytes(bytes, std::move(name)));
}

void applyPatch(const PatchLoadOutcome& loaded, std::array<std::string, kPatchLabels>& labels,
                std::array<std::int16_t, kSlots>& patchTable) {
    if (!loaded.magicOk) return;
    for (int i = 0; i < loaded.labelsRead; ++i) labels[static_cast<size_t>(i)] = loaded.data.labels[static_cast<size_t>(i)];
    for (int i = 0; i < loaded.entriesRead; ++i)
        patchTable[static_cast<size_t>(i)] = loaded.data.entries[static_cast<size_t>(i)];
}

std::string encodePatch(const PatchFileData& patch) {
    TextFileWriter w;
    w.line(kPatchMagic);
    for (const auto& label : patch.labels) w.line(label);
    for (auto entry : patch.entries) w.number(entry);
    return w.bytes();
}

void savePatchFile(const std::string& path, const PatchFileData& patch) {
    saveFileAtomically(path, encodePatch(patch));
}

std::optional<std::int16_t> patchEntryOfText(std::string_view text) {
    std::optional<double> v = numberOfLine(text);
    // The range is tested before rounding, so 64.3 is refused although it would round to 64.
    // Within the range 2.5 gives 2 and 3.5 gives 4.
    if (!v || *v < 0 || *v > kChannels) return std::nullopt;
    return static_cast<std::int16_t>(roundHalfEven(*v));
}

std::string incorrectPatchEntryMessage(int slot) { return "Incorrect Slider Value at DMX " + plainText(slot + 1); }

}  // namespace tolmara
