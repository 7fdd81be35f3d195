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

std::optional<std::string> DialogQueue::showOpen(const FileDialogRequest& request) {
    if (HandlerGate::dialogOpen()) {
        inner_.beep();
        return std::nullopt;
    }
    auto chosen = inner_.showOpen(request);
    showWaiting();
    return chosen;
}

std::optional<std::string> DialogQueue::showSave(const FileDialogRequest& request) {
    if (HandlerGate::dialogOpen()) {
        inner_.beep();
        return std::nullopt;
    }
    auto chosen = inner_.showSave(request);
    showWaiting();
    return chosen;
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
