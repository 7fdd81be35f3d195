// SPDX-License-Identifier: Apache-2.0
// One dialog at a time while the clocks run on behind it. The desk's clocks
// keep ticking while a modal dialog is open, so a tick (or anything else
// that runs behind the dialog) may have something to say then: a message
// raised while a dialog is open waits, and is shown once that dialog has
// closed, each message once and in order. A question or a file dialog asked
// while one is open cannot wait for its answer: it is not shown, and counts
// as cancelled (MsgResult::Cancel, no file) with a beep. A handler can also
// hold its messages back until its change is whole (Hold).
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "platform/Dialogs.h"

namespace tolmara {

class DialogQueue : public Dialogs {
public:
    explicit DialogQueue(Dialogs& inner) : inner_(inner) {}

    MsgResult messageBox(const MessageBoxRequest& request) override;
    void beep() override { inner_.beep(); }
    std::optional<std::string> showOpen(const FileDialogRequest& request) override;
    std::optional<std::string> showSave(const FileDialogRequest& request) override;

    // Holds plain messages back while a handler makes a change in several
    // steps, so that no dialog (behind which the clocks run) opens on half of
    // it: they are shown, in order, when the last hold ends. Questions are
    // still asked at once.
    class Hold {
    public:
        explicit Hold(DialogQueue& queue) : queue_(queue) { ++queue_.holds_; }
        ~Hold() {
            if (--queue_.holds_ == 0) queue_.showWaiting();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        DialogQueue& queue_;
    };

    // Shows the messages that wait, unless a dialog is open or a hold is on. Closing a dialog
    // opened through this queue does it; the desk's clock also calls it, for
    // a dialog opened some other way.
    void showWaiting();
    std::size_t waiting() const { return waiting_.size(); }

private:
    std::optional<std::string> fileDialog(const FileDialogRequest& request,
                                          std::optional<std::string> (Dialogs::*show)(const FileDialogRequest&));

    Dialogs& inner_;
    std::deque<MessageBoxRequest> waiting_;
    int holds_ = 0;
};

}  // namespace tolmara
