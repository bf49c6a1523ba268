#pragma once

class QAbstractButton;

namespace quillora {

// How long a button shows "✓" after a copy.
inline constexpr int COPIED_FEEDBACK_MS = 650;

// Shows "✓" on the button for a moment.
void show_button_copied_feedback(QAbstractButton* button);

} // namespace quillora
