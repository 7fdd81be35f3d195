// SPDX-License-Identifier: Apache-2.0
// Dialogs for a desk without a display: every message box takes its default
// answer and says what it would have shown on standard error, one line per
// message; file dialogs answer "cancel".
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "platform/Dialogs.h"

namespace tolmara {

class HeadlessDialogs : public Dialogs {
public:
    explicit HeadlessDialogs(std::FILE* out = stderr) : out_(out) {}
    MsgResult messageBox(const MessageBoxRequest& request) override;
    void beep() override {}
    std::optional<std::string> showOpen(const FileDialogRequest& request) override;
    std::optional<std::string> showSave(const FileDialogRequest& request) override;

    // The line a message box is written as: "tolmara: TITLE: TEXT [ANSWER]"
    // ("tolmara: TEXT [ANSWER]" for a box titled "tolmara" or untitled),
    // line breaks of the text shown as " / ".
    static std::string messageLine(const MessageBoxRequest& request, MsgResult answer);

private:
    std::FILE* out_;
};

}  // namespace tolmara
