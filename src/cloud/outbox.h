#pragma once

#include "common/save_result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace quillora {

// One clip waiting to be sent again. Text entries use `text` and `html`;
// images ("file") and attachments use `path`; images also keep the name that
// was sent and their category.
struct OutboxEntry {
    QString kind{};
    QString text{};
    QString html{};
    QString path{};
    QString digest{};
    QString original_name{};
    QString category{};
    // The account the clip was queued for ("<user id>@<cloud address>"); it
    // is never sent under another. Empty in files of older versions.
    QString account{};
    // A text as it was sealed for its first send ("encrypted_payload",
    // "encryption_nonce"): a retry sends the very same bytes, so a server
    // that stored the first attempt recognises it. Empty until sealed.
    QString encrypted_payload{};
    QString encryption_nonce{};

    static OutboxEntry text_entry(const QString& text, const QString& html, const QString& digest);
    static OutboxEntry file_entry(const QString& path, const QString& digest,
                                  const QString& original_name, const QString& category);
    static OutboxEntry attachment_entry(const QString& path, const QString& digest);

    bool operator==(const OutboxEntry&) const = default;
};

// Lower-case hexadecimal SHA-256 of the UTF-8 bytes of `text`.
QString outbox_digest(const QString& text);

// The on-disk form: a one-line JSON array, non-ASCII as itself, members of
// each entry in a fixed order per kind.
QByteArray serialize_outbox(const QList<OutboxEntry>& entries);
// Nothing when `data` is not a JSON array; elements that are not objects are
// skipped.
std::optional<QList<OutboxEntry>> parse_outbox(const QByteArray& data);

// The outbox file. Every read goes to the disk, except after a failed write:
// then the entries that could not be written are kept here and stand for the
// file until a later write succeeds, so a full disk never loses a queued clip.
class Outbox {
public:
    // `path` is the outbox file; its temporary file sits next to it.
    explicit Outbox(QString path);

    const QString& path() const { return m_path; }

    // A missing, unreadable or unparsable file reads as empty.
    QList<OutboxEntry> read() const;
    // Replaces the file with `entries`. A file that exists but does not read
    // as an outbox is moved aside first, never overwritten. A failure means
    // the entries could only be kept in memory; it says why.
    SaveResult write(const QList<OutboxEntry>& entries);
    // Entries written to memory only, because the last write failed.
    bool has_unsaved_entries() const { return m_unsaved.has_value(); }

private:
    QString m_path;
    std::optional<QList<OutboxEntry>> m_unsaved;
};

} // namespace quillora
