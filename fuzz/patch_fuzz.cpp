// SPDX-License-Identifier: Apache-2.0
// Any bytes as a patch file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "showfile/PatchFile.h"

using namespace tolmara;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    PatchLoadOutcome o = loadPatchBytes(bytes);
    check(o.labelsRead >= 0 && o.labelsRead <= kPatchLabels);
    check(o.entriesRead >= 0 && o.entriesRead <= kSlots);
    check(o.entriesRead == 0 || o.labelsRead == kPatchLabels);
    if (o.complete()) {
        PatchLoadOutcome again = loadPatchBytes(encodePatch(o.data));
        check(again.complete() && again.data == o.data);
    }
    // The editor's rule on the same bytes as a typed box.
    if (auto entry = patchEntryOfText(bytes)) check(*entry >= 0 && *entry <= 64);
    return 0;
}
