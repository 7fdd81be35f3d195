// SPDX-License-Identifier: Apache-2.0
// Message boxes, beeps and file dialogs: the desk's only ways of talking to
// the operator outside its windows. The window layer implements them with
// real dialogs; tests use ScriptedDialogs.
#pragma once

#include <optional>
#include <string>

namespace tolmara {

enum class MsgButtons { Ok, YesNo };
enum class MsgIcon { None, Information, Question, Warning, Critical };
enum class MsgResult { Ok, Yes, No, Cancel };

struct MessageBoxRequest {
    std::string text;
    std::string title;
    MsgButtons buttons = MsgButtons::Ok;
    MsgIcon icon = MsgIcon::None;
    // 0 = first button, 1 = second.
    int defaultButton = 0;
};

struct FileDialogRequest {
    std::string title;
    std::string fileName;      // initial name or path
    std::string defaultExt;    // without the dot, e.g. "sld"
    std::string filter;        // "Show files (*.sld)|*.sld"
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual MsgResult messageBox(const MessageBoxRequest& request) = 0;
    virtual void beep() = 0;
    // The chosen path, or nothing when the operator cancels.
    virtual std::optional<std::string> showOpen(const FileDialogRequest& request) = 0;
    virtual std::optional<std::string> showSave(const FileDialogRequest& request) = 0;
};

// The application's name, used as the title of plain message boxes.
inline constexpr const char* kAppName = "tolmara";

}  // namespace tolmara
