#pragma once

class QWidget;

namespace quillora {

// Tells the user once per run, with a balloon of the window's tray icon, that
// the stored sign-in waits for the keyring, or that sign-in and account keys
// cannot be kept because there is no keyring.
void announce_missing_keyring(QWidget* window);

} // namespace quillora
