// SPDX-License-Identifier: Apache-2.0
#include "platform/DialogQueue.h"

#include <algorithm>

#include "platform/Timer.h"

namespace tolmara {

MsgResult DialogQueue::messageBox(const MessageBoxRequest& request) {
    if (HandlerGate::dialogOpen()) {
        if (request.buttons != MsgButtons::Ok) {
            inner_.beep();
            return MsgResult::Cancel;
        }
        // The same message twice before the dialog closes is said once.
        const bool known = std::any_of(waiting_.begin(), waiting_.end(), [&](const MessageBoxRequest& w) {
            return w.text == request.text && w.title == request.title;
        });
        if (!known) waiting_.push_back(request);
        return MsgResult::Ok;
    }
    if (holds_ > 0 && request.buttons == MsgButtons::Ok) {
        waiting_.push_back(request);
        return MsgResult::Ok;
    }
    const MsgResult answer = inner_.messageBox(request);
    showWaiting();
    return answer;
}

// A file dialog asks for an answer it cannot wait for behind another dialog:
// it counts as cancelled.
std::optional<std::string> DialogQueue::fileDialog(const FileDialogRequest& request,
                                                   std::optional<std::string> (Dialogs::*show)(const FileDialogRequest&)) {
    if (HandlerGate::dialogOpen()) {
        inner_.beep();
        return std::nullopt;
    }
    auto chosen = (inner_.*show)(request);
    showWaiting();
    return chosen;
}

std::optional<std::string> DialogQueue::showOpen(const FileDialogRequest& request) {
    return fileDialog(request, &Dialogs::showOpen);
}

std::optional<std::string> DialogQueue::showSave(const FileDialogRequest& request) {
    return fileDialog(request, &Dialogs::showSave);
}

void DialogQueue::showWaiting() {
    // Messages raised while these are on screen join the end of the line.
    while (!waiting_.empty() && holds_ == 0 && !HandlerGate::dialogOpen()) {
        const MessageBoxRequest next = waiting_.front();
        waiting_.pop_front();
        inner_.messageBox(next);
    }
}

}  // namespace tolmara
