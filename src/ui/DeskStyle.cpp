// SPDX-License-Identifier: Apache-2.0
#include "ui/DeskStyle.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace tolmara {

DeskStyle::DeskStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void DeskStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
    if (element != PE_PanelButtonCommand) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const QColor face = option->palette.color(QPalette::Button);
    const bool down = option->state & (State_Sunken | State_On);
    const bool focused = option->state & State_HasFocus;
    const QRect r = option->rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    // Pressed: the face darkens while the mouse holds it down, as feedback;
    // released, the face is exactly the model's colour.
    painter->fillRect(r, down ? face.darker(118) : face);
    painter->setPen(focused ? option->palette.color(QPalette::Highlight) : face.darker(160));
    painter->drawRect(r.adjusted(0, 0, -1, -1));
    if (focused) painter->drawRect(r.adjusted(1, 1, -2, -2));
    painter->restore();
}

QColor DeskStyle::readableTextOn(const QColor& background) {
    // Relative luminance with the usual weights; light faces take black text.
    const double luma = 0.299 * background.red() + 0.587 * background.green() + 0.114 * background.blue();
    return luma >= 128.0 ? QColor(Qt::black) : QColor(Qt::white);
}

void DeskStyle::install() {
    if (qobject_cast<DeskStyle*>(QApplication::style())) return;
    QApplication::setStyle(new DeskStyle);
}

}  // namespace tolmara
