// SPDX-License-Identifier: Apache-2.0
// The chaser name editor and the patch editor windows.
#pragma once

#include "ui/BoundWindow.h"

namespace tolmara {

class NameEditor;
class PatchEditor;

class NameEditorWindow : public BoundWindow {
    Q_OBJECT
public:
    explicit NameEditorWindow(NameEditor& model);

protected:
    void closeRequested() override;

private:
    NameEditor& m_;
};

class PatchEditorWindow : public BoundWindow {
    Q_OBJECT
public:
    explicit PatchEditorWindow(PatchEditor& model);

protected:
    void closeRequested() override;

private:
    PatchEditor& m_;
};

}  // namespace tolmara
