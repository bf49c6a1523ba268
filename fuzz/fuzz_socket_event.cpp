// Socket messages of the cloud service, with their clips decrypted under the
// account key of the signed-in user (user 42 here, whose key is stored).
#include "cloud/account_key.h"
#include "cloud/clip_crypto.h"
#include "cloud/cloud_replies.h"
#include "fuzz_support.h"
#include "support/fake_secret_protector.h"

using namespace quillora;

namespace {

// {"u":42,"d":"pc"} and a signature the client never checks.
const char* const TOKEN = "eyJ1Ijo0MiwiZCI6InBjIn0.c2lnbmF0dXJl";
// The key the seed corpus is sealed with: bytes 0..31.
const char* const KEY = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_application(argc, argv);
    static test::FakeSecretProtector* protector = new test::FakeSecretProtector();
    (void)protector;
    FUZZ_CHECK(save_account_key(QString::fromLatin1(TOKEN), QString::fromLatin1(KEY)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString message = QString::fromUtf8(fuzz::bytes(data, size));
    const SocketEvent event =
        read_socket_event(message, QString::fromLatin1(TOKEN), QStringLiteral("pc"));
    switch (event.action) {
    case SocketEvent::Action::Text:
        FUZZ_CHECK(!event.text.isEmpty());
        FUZZ_CHECK(!event.source_device.isEmpty());
        break;
    case SocketEvent::Action::File:
    case SocketEvent::Action::Attachment:
        FUZZ_CHECK(!event.file_name.isEmpty());
        break;
    default:
        break;
    }
    // The token and key readers see the same outside text in other places.
    (void)token_user_id(message);
    (void)token_device_id(message);
    (void)decode_account_key(message);
    return 0;
}
