/*
 * Moves a widget between an off-screen, frameless state and a normal framed window, and positions
 * windows inside a screen's available area. on_screen() reads the same attribute that
 * set_on_screen() writes, so the two always agree.
 */
#include "text/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace qm {

void set_on_screen(QWidget& window, bool on) {
    if (on == on_screen(window))
        return;
    // New flags make a new native window, which takes the attribute as it is now.
    window.setAttribute(Qt::WA_DontShowOnScreen, !on);
    window.setWindowFlags(on ? Qt::Window : Qt::Window | Qt::FramelessWindowHint);
    if (on)
        window.resize(window.sizeHint().expandedTo(window.minimumSizeHint()));
    else
        window.setGeometry(0, 0, 0, 0);
}

bool on_screen(const QWidget& window) {
    return !window.testAttribute(Qt::WA_DontShowOnScreen);
}

void place_over(QWidget& window, const QWidget* over) {
    const QScreen* screen =
        over != nullptr && on_screen(*over) ? over->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect available = screen->availableGeometry();
    QRect placed = window.frameGeometry();
    placed.moveCenter(over != nullptr && on_screen(*over) ? over->frameGeometry().center()
                                                          : available.center());
    // Clamped so the window stays on the available area; std::max keeps the upper bound from
    // falling below the lower one. Example: area from 0 to 1919, window 2000 wide: the bound is
    // max(0, 1919 - 2000) = 0, so the window starts at the left edge and overhangs on the right.
    placed.moveLeft(std::clamp(placed.left(), available.left(),
                               std::max(available.left(), available.right() - placed.width())));
    placed.moveTop(std::clamp(placed.top(), available.top(),
                              std::max(available.top(), available.bottom() - placed.height())));
    window.move(placed.topLeft());
}

} // namespace qm
