#pragma once

#include <QString>

namespace quillora {

// The program's full path in double quotes, a space and "--background".
QString executable_command();

// True when the autostart entry "Quillora" exists and is not empty.
bool is_autostart_enabled();

// Writes or removes the entry; failures are ignored (autostart stays as it was).
void set_autostart(bool enabled);

} // namespace quillora
