/*
 * Builds the window's dialogs and file pickers as function objects. default_window_prompts fills a
 * WindowPrompts whose members open the styled dialogs, with the window as parent only while it is
 * visible. use_file_dialogs points Downloads at the system's save-file and folder pickers, which
 * start in the downloads folder or else the home folder. The hotkey prompt limits its editor to
 * one chord and holds a guard over the global hotkeys for as long as the dialog runs.
 */
#include "ui/window_prompts.h"

#include "cloud/downloads.h"
#include "components/styled_widgets.h"
#include "desktop/text_focus.h"
#include "dialogs/hotkey_editing_guard.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace quillora {

QWidget* parent_if_visible(QWidget& window) {
    return window.isVisible() ? &window : nullptr;
}

namespace {

// Returns nullopt when the dialog is cancelled, an empty string when it is accepted with an empty
// editor, and otherwise the first chord in portable text.
std::optional<QString> ask_favorite_hotkey(QWidget* parent, const QString& current,
                                           GlobalHotkeys& hotkeys) {
    StyledDialog dialog(parent, QStringLiteral("Горячая клавиша"));
    auto* text = new QLabel(QStringLiteral("Комбинация для быстрой вставки избранного текста"),
                            dialog.panel);
    text->setObjectName(QStringLiteral("dialogText"));
    text->setWordWrap(true);
    dialog.root->addWidget(text);
    // `current` is parsed as portable text, the same form the result is written in, so a saved
    // combination loads back into the editor.
    auto* editor =
        new QKeySequenceEdit(QKeySequence(current, QKeySequence::PortableText), dialog.panel);
    // One combination only: a second chord replaces the first.
    QObject::connect(editor, &QKeySequenceEdit::keySequenceChanged, editor,
                     [editor](const QKeySequence& sequence) {
                         if (sequence.count() > 1)
                             editor->setKeySequence(QKeySequence(sequence[sequence.count() - 1]));
                     });
    dialog.root->addWidget(editor);
    dialog.add_actions(QStringLiteral("Сохранить"), QStringLiteral("Отмена"));
    // The program's own combinations are let go while one is typed here.
    HotkeyEditingGuard guard(&hotkeys);
    guard.watch(editor);
    editor->setFocus();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QKeySequence sequence = editor->keySequence();
    return sequence.isEmpty() ? QString()
                              : QKeySequence(sequence[0]).toString(QKeySequence::PortableText);
}

bool confirm(QWidget* parent, const QString& title, const QString& message, const QString& action) {
    StyledDialog dialog(parent, title);
    auto* text = new QLabel(message, dialog.panel);
    text->setObjectName(QStringLiteral("dialogText"));
    text->setWordWrap(true);
    dialog.root->addWidget(text);
    dialog.add_actions(action, QStringLiteral("Отмена"));
    return dialog.exec() == QDialog::Accepted;
}

} // namespace

QString default_save_folder() {
    const QString downloads_folder =
        QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // A writable location that does not exist as a folder falls back to the home folder.
    return QFileInfo(downloads_folder).isDir() ? downloads_folder : QDir::homePath();
}

void use_file_dialogs(Downloads& downloads, QWidget& window) {
    // The lambdas keep a raw pointer to the window, so they must not be called after the window is
    // destroyed.
    QWidget* w = &window;
    downloads.choose_save_file = [w](const QString& title, const QString& name,
                                     const QString& filter) {
        return QFileDialog::getSaveFileName(w, title, QDir(default_save_folder()).filePath(name),
                                            filter);
    };
    downloads.choose_folder = [w](const QString& title) {
        return QFileDialog::getExistingDirectory(w, title, default_save_folder());
    };
}

WindowPrompts default_window_prompts(QWidget& window, GlobalHotkeys& hotkeys) {
    WindowPrompts prompts;
    QWidget* w = &window;
    // Each prompt picks its parent when it is called, not when it is built, so a window that is
    // hidden later gets parentless dialogs.
    prompts.confirm_clear = [w](const QString& title, const QString& message) {
        return confirm(parent_if_visible(*w), title, message, QStringLiteral("Удалить"));
    };
    // `hotkeys` is captured by reference and must outlive the returned prompts.
    prompts.ask_favorite_hotkey = [w, &hotkeys](const QString& current) {
        return ask_favorite_hotkey(parent_if_visible(*w), current, hotkeys);
    };
    prompts.text_focus_test = [] { return has_text_insertion_focus(); };
    prompts.choose_upload_files = [w] {
        return QFileDialog::getOpenFileNames(parent_if_visible(*w),
                                             QStringLiteral("Выберите файлы для загрузки"),
                                             default_save_folder());
    };
    prompts.warn = [w](const QString& title, const QString& message) {
        show_styled_information(title, message, parent_if_visible(*w));
    };
    prompts.confirm_quit_unsaved = [w](const QString& reason) {
        return confirm(parent_if_visible(*w), QStringLiteral("История не сохранена"),
                       QStringLiteral("Не удалось сохранить историю: %1.\nЗаписи, сделанные после "
                                      "последнего сохранения, пропадут, если выйти сейчас.")
                           .arg(reason),
                       QStringLiteral("Выйти"));
    };
    return prompts;
}

} // namespace quillora
