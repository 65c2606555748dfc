#pragma once

#include "settings/Parameters.h"

#include <QString>
#include <utility>
#include <vector>

namespace qm {

// Every field of a settings record as a person reads it ("Period", "5 min"), in the order `settings get`
// shows them; a slot's zone only while it is in use.
std::vector<std::pair<QString, QString>> settings_fields(const TParameters& p);

} // namespace qm
