#pragma once
// The settings record in lapsmith_gui.ini beside the program (Windows private-profile functions).

#include "window/settings.h"

namespace lapsmith {

/// The stored settings; defaults for a missing file or key. Values longer than 1023 characters
/// arrive cut.
Settings read_settings_file();

/// Writes all thirteen keys. Failures (a read-only file, a protected folder) are not reported: the
/// settings are a convenience and must never stop a run or the program's end.
void write_settings_file(const Settings& settings);

}  // namespace lapsmith
