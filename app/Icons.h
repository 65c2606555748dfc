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
// The icon of a checked menu item with a tick on it: the menu style only frames a checked item's icon,
// which is hard to see at tray size.
QIcon ticked(const QIcon& icon);

} // namespace qm
