#pragma once

#include "config/settings.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

class QWidget;

namespace quillora {

class AppCore;

// The settings dialog and the account's own dialogs, opened from the window:
// what they change goes to the core, what the window must show back leaves
// as a signal.
class AccountActions : public QObject {
    Q_OBJECT
public:
    AccountActions(AppCore& core, QWidget& window);

    // The window's last account status, for the dialog to start from.
    std::function<QVariantMap()> stored_limits;

    void show_settings();
    void show_change_password_dialog();
    void show_password_reset_dialog();
    void rename_connected_device(const QString& device_id, const QString& name);
    // The account's export, fetched: the user chooses where it goes.
    void save_export(const QString& downloaded_path);

signals:
    void theme_chosen(Theme theme);
    void refresh_requested();
    void status_message(const QString& text, int restore_after_ms);

private:
    AppCore& m_core;
    QWidget& m_window;
};

} // namespace quillora
