// SPDX-License-Identifier: Apache-2.0
// Storing fader looks on the twelve submasters and loading them back.
#include "maindesk/MainDesk.h"
#include "platform/NumberText.h"

namespace tolmara {

// Stores the main desk's channel levels in the selected submaster and loads them back. Whether a
// submaster is programmed is kept as the back colour of its level box, reached through links_:
// storing sets it, colourSubmasterBox() copies it to the main desk's own box, and calling tests
// that copy.
void MainDesk::wireSubmasters() {
    submasterUpButton.onClick = [this] { selectSubmaster(+1); };
    submasterDownButton.onClick = [this] { selectSubmaster(-1); };
    submasterButton.onClick = [this] { storeSubmaster(); };
    callSubmasterButton.onClick = [this] { callSubmaster(); };
}

void MainDesk::colourSubmasterBox() {
    const bool programmed = links_.submasterLevelBox(s_.curSubmaster).back() == colours::submasterMark;
    submasterBox.setBack(programmed ? colours::submasterMark : colours::lit);
}

void MainDesk::selectSubmaster(int delta) {
    int sub = s_.curSubmaster + delta;
    // The selection wraps within 0 to 11: stepping up from 11 gives 0, shown as 1.
    if (sub > 11) sub = 0;
    if (sub < 0) sub = 11;
    s_.curSubmaster = static_cast<std::int16_t>(sub);
    submasterBox.setText(plainText(sub + 1));
    colourSubmasterBox();
}

void MainDesk::storeSubmaster() {
    const int sub = s_.curSubmaster;
    bool empty = true;
    // Stops at the first channel that is not zero. An all-zero look counts as empty, so storing
    // one removes the mark.
    for (int ch = 0; ch < kChannels && empty; ++ch) empty = channelLevel(ch) == 0;
    links_.submasterLevelBox(sub).setBack(empty ? PlaybackColours::idleSubmaster(sub) : colours::submasterMark);
    for (int ch = 0; ch < kChannels; ++ch) s_.submasterLevel(sub, ch) = channelLevel(ch);
    // Has to follow the setBack() above, since it reads that colour.
    colourSubmasterBox();
    links_.refreshSubmasterLevel(sub);
    links_.refreshSubmasterOutput();
}

void MainDesk::callSubmaster() {
    if (!(submasterBox.back() == colours::submasterMark)) return;
    std::array<int, kChannels> levels{};
    for (int ch = 0; ch < kChannels; ++ch) levels[static_cast<size_t>(ch)] = s_.submasterLevel(s_.curSubmaster, ch);
    loadLevels(levels);
}

}  // namespace tolmara
