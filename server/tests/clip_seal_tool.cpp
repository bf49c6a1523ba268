// clip_seal_tool: seals and opens text clips with the program's own cloud
// code, for tests of other clients (the browser client) against it.
//
//   clip_seal_tool seal ACCOUNT_KEY < text
//       Reads the clip's text from standard input (every byte, as UTF-8; no
//       newline is dropped) and prints the body the program posts to
//       POST /v1/clips/text for it: {"encrypted_payload": …,
//       "encryption_nonce": …, "encryption_version": 1}, one line, then a
//       newline.
//   clip_seal_tool open ACCOUNT_KEY < body
//       Reads that body, or a clip event of the server (other fields are
//       ignored), and prints the clip's text exactly, with no newline added.
//       Exit status 1 when it does not open (wrong key, altered bytes, no
//       payload, damaged JSON).
//
// ACCOUNT_KEY is the key's text form: URL-safe Base64 of 32 bytes, 43
// characters. Wrong use exits with status 2.
//
// The key goes where the program keeps it, in a throw-away data folder, and
// encrypt_clip / decrypt_clip do the work exactly as when the program sends
// and receives a text.
#include "cloud/account_key.h"
#include "cloud/clip_crypto.h"
#include "cloud/cloud_transport.h"
#include "config/secret_protection.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>

using namespace quillora;

namespace {

// The tool has no keyring; the key file holds the key as it is, in a folder
// that is removed when the tool ends.
class PlainProtector : public SecretProtector {
public:
    std::optional<QByteArray> protect(const QByteArray& data, quint32&) override { return data; }
    std::optional<QByteArray> unprotect(const QByteArray& data, quint32&) override { return data; }
};

int usage() {
    std::fputs("usage: clip_seal_tool seal ACCOUNT_KEY < text\n"
               "       clip_seal_tool open ACCOUNT_KEY < body\n",
               stderr);
    return 2;
}

QByteArray read_stdin() {
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return {};
    return in.readAll();
}

bool write_stdout(const QByteArray& bytes) {
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) ==
               size_t(bytes.size()) &&
           std::fflush(stdout) == 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 || (args[1] != "seal" && args[1] != "open"))
        return usage();
    const QString key_text = args[2];
    if (!decode_account_key(key_text)) {
        std::fputs("clip_seal_tool: not an account key (43 characters of URL-safe Base64)\n",
                   stderr);
        return 2;
    }

    QTemporaryDir data;
    if (!data.isValid())
        return 2;
    qputenv("LOCALAPPDATA", data.path().toLocal8Bit());
    PlainProtector protector;
    set_secret_protector(&protector);
    // A token of user 1 as the service issues them; only its user id is read here.
    const QString token = QString::fromLatin1(QByteArray("{\"u\":1,\"d\":1}")
                                                  .toBase64(QByteArray::Base64UrlEncoding |
                                                            QByteArray::OmitTrailingEquals)) +
                          QStringLiteral(".tool");
    QString error;
    if (!save_account_key(token, key_text, &error)) {
        std::fprintf(stderr, "clip_seal_tool: cannot keep the key: %s\n", qPrintable(error));
        return 2;
    }

    const QByteArray input = read_stdin();
    if (args[1] == "seal") {
        const EncryptClipResult sealed = encrypt_clip(token, QString::fromUtf8(input));
        if (!sealed) {
            std::fprintf(stderr, "clip_seal_tool: %s\n", qPrintable(sealed.error));
            return 2;
        }
        const CloudRequest request =
            CloudRequest::json("POST", QStringLiteral("/v1/clips/text"), sealed.clip->to_json());
        return write_stdout(request.body + '\n') ? 0 : 2;
    }

    const QJsonDocument document = QJsonDocument::fromJson(input);
    if (!document.isObject())
        return 1;
    QJsonObject event = document.object();
    // Only what the payload itself says counts.
    event.remove(QStringLiteral("text"));
    event.remove(QStringLiteral("html"));
    decrypt_clip(token, event);
    if (!event.contains(QStringLiteral("text")))
        return 1;
    return write_stdout(event.value(QStringLiteral("text")).toString().toUtf8()) ? 0 : 2;
}
