/*
 * Keeps the queue of clips waiting to be re-sent as a one-line JSON array in a file. OutboxEntry
 * values are built with the kind factories and turned into bytes by serialize_outbox; parse_outbox
 * turns the bytes back into entries. Outbox::write goes through write_file_atomically and first
 * moves aside a file that does not parse. Outbox::read reads the file, except after a failed
 * write: then the in-memory list from that write stands for the file until a later write succeeds.
 */
#include "cloud/outbox.h"

#include "common/file_io.h"
#include "common/json_writer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quillora {

namespace {

// These kind strings are stored in the file; renaming one would make older queued entries fall
// into the image branch of serialize_outbox.
const QString TEXT_KIND = QStringLiteral("text");
const QString FILE_KIND = QStringLiteral("file");
const QString ATTACHMENT_KIND = QStringLiteral("attachment");

// A missing member or a member of another JSON type reads as an empty string, so a malformed entry
// still parses instead of failing.
QString string_member(const QJsonObject& object, QLatin1String name) {
    const QJsonValue value = object.value(name);
    return value.isString() ? value.toString() : QString();
}

// Writes a key and its string value as one object member.
void write_member(JsonStream& stream, const char* name, const QString& value) {
    stream.key(QString::fromLatin1(name));
    stream.value(value);
}

} // namespace

// Each factory sets only the fields its kind writes out; the rest stay empty, including account
// and the encryption fields.
OutboxEntry OutboxEntry::text_entry(const QString& text, const QString& html,
                                    const QString& digest) {
    OutboxEntry entry;
    entry.kind = TEXT_KIND;
    entry.text = text;
    entry.html = html;
    entry.digest = digest;
    return entry;
}

OutboxEntry OutboxEntry::file_entry(const QString& path, const QString& digest,
                                    const QString& original_name, const QString& category) {
    OutboxEntry entry;
    entry.kind = FILE_KIND;
    entry.path = path;
    entry.digest = digest;
    entry.original_name = original_name;
    entry.category = category;
    return entry;
}

OutboxEntry OutboxEntry::attachment_entry(const QString& path, const QString& digest) {
    OutboxEntry entry;
    entry.kind = ATTACHMENT_KIND;
    entry.path = path;
    entry.digest = digest;
    return entry;
}

// Example: an empty text hashes the zero bytes of its empty UTF-8 form; any text gives 64 hex
// characters.
QString outbox_digest(const QString& text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Members are written in a fixed order for each kind. account is written only when set, and the
// sealed payload and nonce only for texts that have them, so unsealed entries carry no empty
// encryption members.
QByteArray serialize_outbox(const QList<OutboxEntry>& entries) {
    QByteArray out;
    JsonStream stream(out, JsonLayout::OneLine, JsonText::Unicode);
    stream.begin_array();
    for (const OutboxEntry& entry : entries) {
        stream.begin_object();
        write_member(stream, "kind", entry.kind);
        if (entry.kind == TEXT_KIND) {
            write_member(stream, "text", entry.text);
            write_member(stream, "html", entry.html);
            write_member(stream, "digest", entry.digest);
        } else if (entry.kind == ATTACHMENT_KIND) {
            write_member(stream, "path", entry.path);
            write_member(stream, "digest", entry.digest);
        } else {
            // Any other kind is retried as an image, so it keeps the image form.
            write_member(stream, "path", entry.path);
            write_member(stream, "digest", entry.digest);
            write_member(stream, "original_name", entry.original_name);
            write_member(stream, "category", entry.category);
        }
        if (!entry.account.isEmpty())
            write_member(stream, "account", entry.account);
        if (entry.kind == TEXT_KIND && !entry.encrypted_payload.isEmpty()) {
            write_member(stream, "encrypted_payload", entry.encrypted_payload);
            write_member(stream, "encryption_nonce", entry.encryption_nonce);
        }
        stream.end_object();
    }
    stream.end_array();
    return out;
}

// Every member is read whatever the kind, and an unknown kind is kept as is rather than dropped;
// only non-object elements are skipped.
std::optional<QList<OutboxEntry>> parse_outbox(const QByteArray& data) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<OutboxEntry> entries;
    for (const QJsonValue& value : document.array()) {
        if (!value.isObject())
            continue;
        const QJsonObject object = value.toObject();
        OutboxEntry entry;
        entry.kind = string_member(object, QLatin1String("kind"));
        entry.text = string_member(object, QLatin1String("text"));
        entry.html = string_member(object, QLatin1String("html"));
        entry.path = string_member(object, QLatin1String("path"));
        entry.digest = string_member(object, QLatin1String("digest"));
        entry.original_name = string_member(object, QLatin1String("original_name"));
        entry.category = string_member(object, QLatin1String("category"));
        entry.account = string_member(object, QLatin1String("account"));
        entry.encrypted_payload = string_member(object, QLatin1String("encrypted_payload"));
        entry.encryption_nonce = string_member(object, QLatin1String("encryption_nonce"));
        entries.append(entry);
    }
    return entries;
}

Outbox::Outbox(QString path) : m_path(std::move(path)) {}

QList<OutboxEntry> Outbox::read() const {
    // After a failed write the memory copy wins, so callers see the queue they last wrote rather
    // than the older file.
    if (m_unsaved)
        return *m_unsaved;
    const ReadResult file = read_whole_file(m_path);
    if (file.status != ReadStatus::Ok)
        return {};
    return parse_outbox(file.data).value_or(QList<OutboxEntry>());
}

SaveResult Outbox::write(const QList<OutboxEntry>& entries) {
    // Held until the disk has them, so that a failed write loses nothing.
    m_unsaved = entries;
    const QFileInfo info(m_path);
    // m_unsaved is already set, so even this early failure keeps the entries in memory.
    if (!QDir().mkpath(info.absolutePath()))
        return SaveResult::failure(QStringLiteral("папка данных недоступна"));
    // A missing file is not damaged; only an existing file that cannot be read, or that reads but
    // does not parse, is moved aside.
    const ReadResult current = read_whole_file(m_path);
    const bool damaged = current.status == ReadStatus::Unreadable ||
                         (current.status == ReadStatus::Ok && !parse_outbox(current.data));
    // Never replace a file whose entries could not be kept.
    if (damaged && !set_file_aside(m_path))
        return SaveResult::failure(QStringLiteral("повреждённый файл очереди не удалось отложить"));
    // For "outbox.json" the temporary file is "outbox.tmp" in the same folder, so the final rename
    // stays within one directory.
    const QString temp_path =
        info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".tmp");
    SaveResult written = write_file_atomically(m_path, serialize_outbox(entries), temp_path);
    // The memory copy is dropped only once the disk holds the same entries; on failure it stays
    // and read() keeps returning it.
    if (written)
        m_unsaved.reset();
    return written;
}

} // namespace quillora
