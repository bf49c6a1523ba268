#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace quillora {

class GlobalHotkeys;

// Questions the window asks the user; each can be replaced (tests).
struct WindowPrompts {
    // Before clearing; true on "Удалить".
    std::function<bool(const QString& title, const QString& message)> confirm_clear;
    // A favourite's combination (pre-filled with `current`); nothing when cancelled.
    std::function<std::optional<QString>(const QString& current)> ask_favorite_hotkey;
    // Whether a text field has the keyboard focus.
    std::function<bool()> text_focus_test;
    // The files to upload.
    std::function<QStringList()> choose_upload_files;
    // Quitting although the history could not be saved (with the reason);
    // true on "Выйти".
    std::function<bool(const QString& reason)> confirm_quit_unsaved;
    // A message with a single button.
    std::function<void(const QString& title, const QString& message)> warn;
};

class Downloads;

// The Downloads folder where there is one, else the home folder.
QString default_save_folder();

// Where downloads go is asked with the system's file dialogs over `window`.
void use_file_dialogs(Downloads& downloads, QWidget& window);

// The styled dialogs, over `window` while it is visible. The combination
// editor lets the program's own combinations go while it is open.
WindowPrompts default_window_prompts(QWidget& window, GlobalHotkeys& hotkeys);

// The parent of a dialog asked for by the window: the window while it shows,
// else none, so a dialog of the hidden window still appears on its own.
QWidget* parent_if_visible(QWidget& window);

} // namespace quillora
