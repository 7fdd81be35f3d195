// SPDX-License-Identifier: Apache-2.0
// The desk's widget style: Fusion, except that push buttons are painted flat
// in exactly the colour their model asks for. Fusion's gradient washes a
// button's colour out, and on this desk a button's colour is information
// (an engaged switch, a programmed chaser, a stored preset).
#pragma once

#include <QColor>
#include <QProxyStyle>

namespace tolmara {

class DeskStyle : public QProxyStyle {
    Q_OBJECT
public:
    DeskStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

    // Black or white, whichever reads better on the background.
    static QColor readableTextOn(const QColor& background);
    // Installs the style on the application unless it is already in use.
    static void install();
};

}  // namespace tolmara
