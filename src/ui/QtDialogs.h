// SPDX-License-Identifier: Apache-2.0
// Message boxes, file dialogs and the beep with Qt. The desk's clocks keep
// ticking while a modal dialog is open (HandlerGate::Modal): its nested
// event loop delivers their ticks, and the windows behind it repaint.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdlib>

#include "platform/Dialogs.h"
#include "platform/ShowFolder.h"

namespace tolmara {

class QtDialogs : public Dialogs {
public:
    MsgResult messageBox(const MessageBoxRequest& request) override;
    void beep() override;
    std::optional<std::string> showOpen(const FileDialogRequest& request) override;
    std::optional<std::string> showSave(const FileDialogRequest& request) override;

    // "Show files|*.sld|All files|*.*" (or a bare "*.sld") as Qt name
    // filters. A pattern with letters matches either case, as file names
    // do on the desk's home platform.
    static QStringList nameFilters(const std::string& filter);

    // Where the file dialogs start (the operator's show folder, then the
    // folder last used).
    FileDialogFolder& folder() { return folder_; }

private:
    std::optional<std::string> fileDialog(const FileDialogRequest& request, bool save);
    FileDialogFolder folder_{showFolderPath(std::getenv("XDG_DOCUMENTS_DIR"), std::getenv("XDG_CONFIG_HOME"),
                                            std::getenv("HOME"))};
};

}  // namespace tolmara
