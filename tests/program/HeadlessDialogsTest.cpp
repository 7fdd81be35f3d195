// SPDX-License-Identifier: Apache-2.0
// A desk without a display writes each message box as one line on standard
// error and takes the box's default answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "program/HeadlessDialogs.h"

namespace tolmara {
namespace {

// Sends message box requests to a HeadlessDialogs that writes to a temporary file, then compares
// the answer and the exact text written. A title that is empty or kAppName is left out of the
// line, and each kind of line break becomes " / ". The last number of a request picks the default
// button: with YesNo, 0 answers Yes and 1 answers No.
TEST(HeadlessDialogs, EachBoxIsOneLineStartingWithTheProgramsNameOnce) {
    const struct {
        MessageBoxRequest request;
        MsgResult answer;
        std::string line;
    } cases[] = {
        {{"Cannot open \"x.sld\"", kAppName, MsgButtons::Ok, MsgIcon::Warning, 0}, MsgResult::Ok,
         "tolmara: Cannot open \"x.sld\" [OK]"},
        {{"Frames go to the virtual interface.", "DMX output", MsgButtons::Ok, MsgIcon::Warning, 0}, MsgResult::Ok,
         "tolmara: DMX output: Frames go to the virtual interface. [OK]"},
        {{"No title", "", MsgButtons::Ok, MsgIcon::None, 0}, MsgResult::Ok, "tolmara: No title [OK]"},
        {{"Restore?\r\nTwo older\rkept\nhere", kAppName, MsgButtons::YesNo, MsgIcon::Question, 0}, MsgResult::Yes,
         "tolmara: Restore? / Two older / kept / here [Yes]"},
        {{"Replace it?", "Save", MsgButtons::YesNo, MsgIcon::Question, 1}, MsgResult::No,
         "tolmara: Save: Replace it? [No]"},
    };
    for (const auto& c : cases) {
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        HeadlessDialogs dialogs(out);
        EXPECT_EQ(dialogs.messageBox(c.request), c.answer) << c.line;
        // Going back to the start is also what C requires between writing and reading on one
        // stream.
        std::rewind(out);
        char text[512] = {};
        const size_t n = std::fread(text, 1, sizeof text - 1, out);
        std::fclose(out);
        EXPECT_EQ(std::string(text, n), c.line + "\n");
    }
}

}  // namespace
}  // namespace tolmara
