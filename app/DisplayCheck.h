#pragma once

#include <QString>

namespace qm {

// Whether the display the windows would go to answers: an X server that takes a connection (as Qt's own
// would be made) or a Wayland compositor's socket. Platforms that need no display (offscreen, vnc) always
// answer. When it does not, `problem` says why, in a few words for the message on standard error.
bool display_answers(QString* problem);

} // namespace qm
