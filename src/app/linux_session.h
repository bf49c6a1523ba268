#pragma once

class QWidget;

namespace quillora {

// Linux ways, applied before the application object exists: the old
// "~/Quillora" moves to the XDG data folder, the device is named after the
// host, and in a Wayland session the program runs through XWayland (only
// there can it see the pointer, grab keys and type into other programs).
void prepare_linux_session();

// In a Wayland session, says once (the first start there) what the session
// does not allow: hotkeys, the quick-paste menu and pasting reach only
// programs that also run through XWayland.
void announce_session_limits(QWidget* window);

} // namespace quillora
