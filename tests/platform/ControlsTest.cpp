// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "platform/Controls.h"

using namespace tolmara;

// Checks that controls report changes at once and only when something moved. A fader calls its
// handlers from inside setValue, dragTo and release, and a text box lets its key handler act
// before the key goes in. The handlers write to locals captured by reference, so the checks after
// a call see what it raised.
TEST(Fader, ChangeFromCodeIsRaisedBeforeTheSetterReturnsAndOnlyWhenMoved) {
    Fader f(0, 255, 255);
    int changes = 0, seen = -1;
    f.onChange = [&] {
        ++changes;
        seen = f.value();
    };
    f.setValue(100);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(seen, 100);
    f.setValue(100);
    EXPECT_EQ(changes, 1);
}

TEST(Fader, ValuesOutsideTheRangeAreLimited) {
    Fader f(0, 100, 0);
    f.setValue(255);
    EXPECT_EQ(f.value(), 100);
    f.setValue(-4);
    EXPECT_EQ(f.value(), 0);
}

TEST(Fader, DragRaisesScrollAndReleaseRaisesOneChange) {
    Fader f(0, 255, 255);
    int scrolls = 0, changes = 0;
    f.onScroll = [&] { ++scrolls; };
    f.onChange = [&] { ++changes; };
    f.dragTo(200);
    f.dragTo(150);
    EXPECT_EQ(scrolls, 2);
    EXPECT_EQ(changes, 0);
    f.release();
    EXPECT_EQ(changes, 1);
    // The first release used up the pending change, so another with no drag between raises
    // nothing.
    f.release();
    EXPECT_EQ(changes, 1);
}

TEST(Controls, RevisionMovesOnlyWhenSomethingVisibleChanges) {
    Lamp l;
    const auto r0 = l.revision();
    // A new lamp already has this colour, so setting it is no change.
    l.setBack(colours::idleLamp);
    EXPECT_EQ(l.revision(), r0);
    l.setBack(colours::lit);
    EXPECT_GT(l.revision(), r0);

    TextBox t;
    t.setText(" 5");
    const auto r1 = t.revision();
    t.setText(" 5");
    EXPECT_EQ(t.revision(), r1);
}

TEST(TextBox, KeyPressSeesTheKeyBeforeItIsInsertedAndMayReplaceTheSelection) {
    TextBox t;
    t.setText("300");
    std::string seenText;
    t.onKeyPress = [&](int&) {
        seenText = t.text();
        // With "300" selected, the 5 replaces all of it.
        t.selectAll();
    };
    t.typeKey('5');
    EXPECT_EQ(seenText, "300");
    EXPECT_EQ(t.text(), "5");
    t.onKeyPress = nullptr;
    t.typeKey('0');
    EXPECT_EQ(t.text(), "50");
    // Code 8 is backspace: it removes the last character.
    t.typeKey(8);
    EXPECT_EQ(t.text(), "5");
}
