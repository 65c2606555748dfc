#pragma once

#include <QIcon>

namespace qm {

// The program's pictures, drawn by its own code so they stay sharp at every size.
// A tray state icon: the thermo-monitor state (0..3) within the logger's status (0..2).
QIcon state_icon(int index);
QIcon flag_icon(int language);
QIcon exit_icon();
QIcon contacts_icon();
QIcon application_icon();

} // namespace qm
