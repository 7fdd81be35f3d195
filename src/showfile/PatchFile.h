// SPDX-License-Identifier: Apache-2.0
// Patch files (".PAT"): 322 lines.
//
//   1        "DMXPATCHV3"
//   2..65    the 64 channel labels in label slot order, each the whole line
//   66..322  the 257 patch entries, slot 0 (DMX address 1) first, " n "
//
// Also the patch editor's rule for a typed entry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/ShowState.h"

namespace tolmara {

inline constexpr const char* kPatchMagic = "DMXPATCHV3";
inline constexpr const char* kNotAPatchFile = "Not a DMXPATCH V.3 file !";
inline constexpr int kPatchLabels = 64;

struct PatchFileData {
    std::array<std::string, kPatchLabels> labels;
    std::array<std::int16_t, kSlots> entries{};
    bool operator==(const PatchFileData&) const = default;
};

struct PatchLoadOutcome {
    // False only for a wrong first line: show kNotAPatchFile (or, for a file
    // of binary data, failure) and change nothing. A file that cannot be
    // read is a failure with magicOk true and nothing read.
    bool magicOk = false;
    // Labels 0..labelsRead-1 and entries 0..entriesRead-1 were read and take
    // effect, also when failure is set.
    int labelsRead = 0;
    int entriesRead = 0;
    PatchFileData data;
    std::string failure;  // description of what ended the load early
    bool complete() const { return magicOk && failure.empty(); }
};

PatchLoadOutcome loadPatchFile(const std::string& path);
PatchLoadOutcome loadPatchBytes(std::string_view bytes, std::string name = "the patch file");

// Copies what a load read (complete or up to its failure) onto the labels
// and the patch table.
void applyPatch(const PatchLoadOutcome& loaded, std::array<std::string, kPatchLabels>& labels,
                std::array<std::int16_t, kSlots>& patchTable);

// The file's bytes; throws FileError for a label that code page 1252 cannot hold.
std::string encodePatch(const PatchFileData& patch);
// encodePatch, saved atomically over path (FileError on failure).
void savePatchFile(const std::string& path, const PatchFileData& patch);

// Patch editor, OK: the entry a box's text gives, or nothing when the text
// is not a decimal number v with 0 <= v <= 64. The entry is v rounded to the
// nearest whole number, halves to even.
std::optional<std::int16_t> patchEntryOfText(std::string_view text);
// "Incorrect Slider Value at DMX " followed by the address (slot + 1).
std::string incorrectPatchEntryMessage(int slot);

}  // namespace tolmara
