#pragma once

#include <QPalette>

class QApplication;

namespace qm {

// The program's light silver look: the Fusion style with this palette. Disabled controls have colours of
// their own, so that a button that does nothing never looks as if it would.
QPalette silver_palette();
void apply_silver_theme(QApplication& app);

} // namespace qm
