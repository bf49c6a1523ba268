#pragma once

#include <QString>

namespace quillora {

// Where the data folder lives on Linux when LOCALAPPDATA does not say:
// "<XDG_DATA_HOME or ~/.local/share>/Quillora", unless an earlier version's
// "~/Quillora" is still there and the new folder is not (it is used until
// it has been moved).
QString xdg_data_dir();

// Moves "~/Quillora" to the XDG place once, when LOCALAPPDATA is not set, the
// old folder exists and the new one does not. False when nothing was moved
// (nothing to move, or the move failed and the old folder stays in use).
bool move_legacy_data_dir();

} // namespace quillora
