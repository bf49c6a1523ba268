/*
 * Turns reply bodies and socket messages from the cloud service into plain result structs, working
 * from the bytes alone plus, for clips, the token handed to decrypt_clip. Bad input never throws:
 * a reader returns nothing, a Failed outcome or an Ignore action, and list readers skip elements
 * that are not objects. Ids pass through json_text so that callers compare them as text. The local
 * json_object and json_array give nothing unless the body parses to that JSON kind, while the
 * sign-in and pairing readers use parse_object and reject a bad body through the fields they
 * require.
 */
#include "cloud/cloud_replies.h"

#include "cloud/clip_crypto.h"
#include "cloud/cloud_transport.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace quillora {

namespace {

const char* const BAD_SERVER_REPLY = "Сервер вернул некорректный ответ";
const char* const UNKNOWN_DEVICE = "Неизвестное устройство";
// Seconds used only when the reply has no "expires_in" key at all; a key that is present but
// unreadable rejects the whole reply instead.
constexpr int DEFAULT_PAIRING_LIFETIME = 300;

// `expires_in` as a whole number: a JSON integer or a string of digits.
std::optional<int> read_integer(const QJsonValue& value) {
    // A number such as 300.0 gives 300; 300.5, or a value beyond the int range such as 3e9, gives
    // nothing, so the cast below never sees an out-of-range value.
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (std::trunc(number) != number || number < std::numeric_limits<int>::min() ||
            number > std::numeric_limits<int>::max())
            return std::nullopt;
        return static_cast<int>(number);
    }
    if (value.isString()) {
        bool ok = false;
        // Base 10 after trimming: " 120 " gives 120, while "12a" or an empty string fails.
        const int number = value.toString().trimmed().toInt(&ok, 10);
        if (ok)
            return number;
    }
    // Bools, null, arrays and objects never count as a lifetime.
    return std::nullopt;
}

std::optional<QJsonObject> json_object(const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QJsonArray> json_array(const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isArray())
        return std::nullopt;
    return document.array();
}

} // namespace

SignInReply read_sign_in_reply(int status, const QByteArray& body, bool registration,
                               const QString& network_error) {
    SignInReply result;
    const QJsonObject object = parse_object(body);
    // Checked before the status test, because 202 is not among the success statuses below: with
    // the flag it means the server wants a registration code first.
    if (registration && status == 202 &&
        object.value(QLatin1String("verification_required")).toBool()) {
        result.outcome = SignInReply::Outcome::CodeSent;
        return result;
    }
    // Any other status, such as 202 without the flag or 401, becomes Failed with the error text
    // taken from the body or the network error.
    if (status != 200 && status != 201) {
        result.message = error_text_of(body, network_error);
        return result;
    }
    // QJsonValue::toString gives an empty text for anything but a string.
    const QString token = object.value(QLatin1String("token")).toString();
    // A 200 or 201 without a usable token still fails, so a SignedIn result always carries one.
    if (!usable_token(token)) {
        result.message = QString::fromUtf8(BAD_SERVER_REPLY);
        return result;
    }
    result.outcome = SignInReply::Outcome::SignedIn;
    result.token = token;
    // Stays empty when the key is absent or not a string.
    result.server_key = object.value(QLatin1String("encryption_key")).toString();
    return result;
}

std::optional<QVariantList> read_devices_reply(const QByteArray& body) {
    const std::optional<QJsonArray> array = json_array(body);
    if (!array)
        return std::nullopt;
    QVariantList devices;
    // Non-object elements are skipped, so an array like [1, 2] gives an empty list rather than
    // nothing.
    for (const QJsonValue& element : *array) {
        if (!element.isObject())
            continue;
        QJsonObject device = element.toObject();
        // Consumers compare ids as text; a numeric id becomes its text form here.
        device.insert(QLatin1String("id"), json_text(device.value(QLatin1String("id"))));
        devices.append(device.toVariantMap());
    }
    return devices;
}

std::optional<PairingReply> read_pairing_reply(const QByteArray& body) {
    const QJsonObject object = parse_object(body);
    const QJsonValue pair_value = object.value(QLatin1String("pair_token"));
    // Only a string or a number counts as a token; anything else leaves it empty and rejects the
    // reply.
    const QString pair_token =
        pair_value.isString() || pair_value.isDouble() ? json_text(pair_value) : QString();
    const auto expires = object.constFind(QLatin1String("expires_in"));
    const std::optional<int> lifetime = expires == object.constEnd()
                                            ? std::optional<int>(DEFAULT_PAIRING_LIFETIME)
                                            : read_integer(*expires);
    // For example {"pair_token":"abc"} gives a lifetime of 300, while
    // {"pair_token":"abc","expires_in":"soon"} gives nothing.
    if (pair_token.isEmpty() || !lifetime)
        return std::nullopt;
    return PairingReply{pair_token, *lifetime};
}

std::optional<AccountStatusReply> read_account_status_reply(const QByteArray& body) {
    std::optional<QJsonObject> object = json_object(body);
    if (!object)
        return std::nullopt;
    AccountStatusReply reply;
    // The whole object is kept, so status and limit fields stay readable beside the extracted key.
    reply.status = std::move(*object);
    reply.encryption_key = reply.status.value(QLatin1String("encryption_key")).toString();
    return reply;
}

std::optional<QVariantMap> read_clip_reply(const QByteArray& body) {
    const std::optional<QJsonObject> object = json_object(body);
    if (!object)
        return std::nullopt;
    return object->toVariantMap();
}

std::optional<HistoryPage> read_history_page(const QByteArray& body, const QString& token) {
    const std::optional<QJsonArray> array = json_array(body);
    if (!array)
        return std::nullopt;
    HistoryPage page;
    for (const QJsonValue& element : *array) {
        if (!element.isObject())
            continue;
        QJsonObject event = element.toObject();
        // The decrypted form that decrypt_clip returns is what enters the page.
        page.events.append(decrypt_clip(token, event).toVariantMap());
    }
    // Skipped elements still count: a page of 50 elements with 2 non-objects gives 48 events and
    // received 50.
    page.received = static_cast<int>(array->size());
    return page;
}

SocketEvent read_socket_event(const QString& message, const QString& token,
                              const QString& own_device_id) {
    SocketEvent result;
    std::optional<QJsonObject> parsed = json_object(message.toUtf8());
    // A message that is not a JSON object leaves the default Ignore action and an empty event.
    if (!parsed)
        return result;
    QJsonObject& event = *parsed;
    decrypt_clip(token, event);

    // Messages from this device are dropped before the type is read, so even its own deletions are
    // ignored; the sender id is compared as text.
    if (json_text(event.value(QLatin1String("source_device_id"))) == own_device_id)
        return result;

    const QString type = event.value(QLatin1String("type")).toString();
    if (type == QLatin1String("clip_deleted")) {
        result.action = SocketEvent::Action::ClipDeleted;
        result.clip_id = json_text(event.value(QLatin1String("id")));
    } else if (type == QLatin1String("clips_deleted")) {
        result.action = SocketEvent::Action::ClipsDeleted;
    } else if (type == QLatin1String("account_updated")) {
        result.action = SocketEvent::Action::AccountUpdated;
    } else if (type == QLatin1String("favorite_updated")) {
        const QString id = json_text(event.value(QLatin1String("id")));
        const QJsonValue favorite = event.value(QLatin1String("is_favorite"));
        // Without an id, or with an is_favorite that is not a bool, the action stays Ignore.
        if (!id.isEmpty() && favorite.isBool()) {
            result.action = SocketEvent::Action::FavoriteUpdated;
            result.clip_id = id;
            result.favorite = favorite.toBool();
            result.favorite_hotkey = event.value(QLatin1String("favorite_hotkey")).toString();
        }
    } else {
        // Any other type is read as a clip; a missing sender name falls back to the text of
        // UNKNOWN_DEVICE.
        result.source_device = event.value(QLatin1String("source_device_name")).toString();
        if (result.source_device.isEmpty())
            result.source_device = QString::fromUtf8(UNKNOWN_DEVICE);
        const QString kind = event.value(QLatin1String("kind")).toString();
        result.file_name = event.value(QLatin1String("file_name")).toString();
        if (kind == QLatin1String("text")) {
            result.text = event.value(QLatin1String("text")).toString();
            // An empty text, a missing file name or an unknown kind leaves the action at Ignore.
            if (!result.text.isEmpty())
                result.action = SocketEvent::Action::Text;
        } else if (kind == QLatin1String("file") || kind == QLatin1String("attachment")) {
            if (!result.file_name.isEmpty())
                result.action = kind == QLatin1String("file") ? SocketEvent::Action::File
                                                              : SocketEvent::Action::Attachment;
        }
    }
    // The event is returned with every parsed message, Ignore results included.
    result.event = std::move(event);
    return result;
}

} // namespace quillora
