#pragma once

class QWidget;

namespace qm {

// Puts a window the program drives on the screen with a normal frame, or takes it off: shown and closed
// as a window would be, but never mapped, focused or in a taskbar. Call it while the window is hidden.
void set_on_screen(QWidget& window, bool on);
bool on_screen(const QWidget& window);

// Centres a window over another (or over its screen when there is none), then moves it so that it lies
// wholly on that screen.
void place_over(QWidget& window, const QWidget* over);

} // namespace qm
