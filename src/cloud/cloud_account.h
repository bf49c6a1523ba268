#pragma once

#include "cloud/cloud_transport.h"
#include "common/json_writer.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace quillora {

class Settings;
struct TokenRead;

// The QR code of `text` (its UTF-8 bytes): one square, black on white, with a
// quiet zone of four modules. A null image when the text does not fit a code.
QImage render_qr_code(const QString& text);

// The browser client's pairing link, "<cloud url>/app/#pair=<pair token>&key=<key text>".
// Both ride in the fragment, which a browser never sends to the server. Invalid
// when the cloud URL has no host.
QUrl browser_pairing_link(const QString& cloud_url, const QString& pair_token,
                          const QString& key_text);

// The signed-in account and its requests: sign-in and registration,
// passwords, devices, pairing, the account status and key, settings and
// error reports. Whether and as whom this device is signed in is read here
// by the other parts of the cloud client.
class CloudAccount : public QObject {
    Q_OBJECT
public:
    CloudAccount(Settings& settings, CloudTransport& transport, QObject* parent = nullptr);

    bool signed_in() const;
    // This device's id from the stored token; empty when signed out or when
    // the token carries none.
    const QString& device_id() const { return m_device_id; }
    // The candidate key sent with the last sign-in or registration, until a
    // sign-in succeeds.
    const std::optional<QString>& pending_auth_key() const { return m_pending_auth_key; }

    // "<user id>@<cloud address>" of the stored token, "token:<its digest>" for a
    // token that names no user; empty when signed out.
    QString current_account() const;
    // The account of a sign-in stored in settings.json that is not read yet
    // (its keyring answer is pending or could not be had): "stored:<digest of
    // the stored text>", empty when there is none.
    QString unread_account() const;
    static QString unread_account_of(const QString& stored);

    // The device id `d` of a bearer token in text form; empty on any failure.
    static QString device_id_from_token(const QString& token);
    // The hexadecimal SHA-256 of the computer name that identifies this
    // machine to the server across sign-ins.
    static QString device_key();

    void authenticate(const QString& email, const QString& password, bool register_mode = false);
    void verify_registration(const QString& email, const QString& code);
    void change_password(const QString& current_password, const QString& new_password);
    void request_password_reset(const QString& email);
    void confirm_password_reset(const QString& email, const QString& code,
                                const QString& new_password);
    void logout();
    void logout_all();
    void fetch_devices();
    void delete_device(const QString& device_id);
    void rename_device(const QString& device_id, const QString& name);
    void rename_current_device(const QString& name);
    void create_pairing();
    void fetch_limits();
    void sync_encryption_key();
    void update_setting(const QString& name, bool value);
    void report_error(const QString& message);

    // Reads the stored token that the settings have left unread from the
    // keyring on a worker thread; `stored_token_read` follows when it is in.
    void read_stored_sign_in();

signals:
    void authenticated(bool ok, const QString& message);
    void registration_code_sent(const QString& email, const QString& message);
    // `png` is the code for the phone application; `browser_link` pairs a browser.
    void pairing_ready(const QByteArray& png, int lifetime_seconds, const QUrl& browser_link);
    void password_result(bool ok, const QString& action, const QString& message);
    void devices_received(const QVariantList& devices);
    void devices_error(const QString& message);
    void limits_received(const QVariantMap& status);
    void operation_error(const QString& message);
    void status_changed(const QString& status);
    // A sign-in stored its token (the socket opens), and the token is gone
    // (it closes).
    void signed_in_now();
    void signed_out();
    // The unread sign-in has been read and is the current account now;
    // `waiting_account` is what clips made meanwhile were queued for.
    void stored_token_read(const QString& waiting_account);

private:
    QNetworkReply* send(CloudRequest request, CloudTransport::Handler handler);
    void send_password_request(const QString& endpoint, const JsonValue& payload,
                               const QString& action, bool authenticated);
    void send_sign_in(const QString& path, const JsonValue& payload, const QString& email,
                      bool registration);
    void handle_sign_in_reply(const CloudReply& reply, const QString& email, bool registration);
    void handle_pairing_reply(const CloudReply& reply);
    void accept_stored_token(const TokenRead& read);

    Settings& m_settings;
    CloudTransport& m_transport;
    QString m_device_id;
    std::optional<QString> m_pending_auth_key;
};

} // namespace quillora
