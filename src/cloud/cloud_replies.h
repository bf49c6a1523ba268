#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace quillora {

// Reading what the cloud service sends: reply bodies and socket messages.
// Free functions of the bytes alone, so that every reader can be checked
// without a network. The small JSON helpers they share (json_text,
// parse_object, error_text_of) live with the transport.

// The reply to a sign-in, registration or registration code.
struct SignInReply {
    enum class Outcome { CodeSent, Failed, SignedIn };
    Outcome outcome = Outcome::Failed;
    QString message{};    // Failed: what to show
    QString token{};      // SignedIn: a usable token
    QString server_key{}; // SignedIn: the account key the server holds, or empty
};
SignInReply read_sign_in_reply(int status, const QByteArray& body, bool registration,
                               const QString& network_error);

// GET /v1/devices: the device objects, every id as text; nothing when the
// body is not a JSON array.
std::optional<QVariantList> read_devices_reply(const QByteArray& body);

// POST /v1/pairing/create: nothing when the token or the lifetime is missing
// or unusable.
struct PairingReply {
    QString pair_token{};
    int lifetime_seconds = 0;
};
std::optional<PairingReply> read_pairing_reply(const QByteArray& body);

// The account status and limits (also the answer to an encryption-key
// upload): nothing when the body is not a JSON object; `encryption_key` is the
// key text or empty.
struct AccountStatusReply {
    QJsonObject status{};
    QString encryption_key{};
};
std::optional<AccountStatusReply> read_account_status_reply(const QByteArray& body);

// The clip event the server answers an accepted upload with (text or
// attachment); nothing when the body is not a JSON object.
std::optional<QVariantMap> read_clip_reply(const QByteArray& body);

// One page of GET /v1/clips, each clip decrypted under the account key of
// `token`. `received` counts every element of the page, so that paging goes on
// past elements that are not clips. Nothing when the body is not a JSON array.
struct HistoryPage {
    QVariantList events{};
    int received = 0;
};
std::optional<HistoryPage> read_history_page(const QByteArray& body, const QString& token);

// What one socket message asks of this device, after its clip was decrypted
// under the account key of `token`. This device's own changes come back too
// and are ignored: they are already applied here.
struct SocketEvent {
    enum class Action {
        Ignore,
        ClipDeleted,
        ClipsDeleted,
        AccountUpdated,
        FavoriteUpdated,
        Text,
        File,
        Attachment
    };
    Action action = Action::Ignore;
    QJsonObject event{};
    QString clip_id{}; // ClipDeleted, FavoriteUpdated
    bool favorite = false;
    QString favorite_hotkey{};
    QString text{}; // Text
    QString file_name{};
    QString source_device{}; // the sender's name, or "Неизвестное устройство"
};
SocketEvent read_socket_event(const QString& message, const QString& token,
                              const QString& own_device_id);

} // namespace quillora
