// Socket messages of the cloud service, with their clips decrypted under the
// account key of the signed-in user.
#include "cloud/account_key.h"
#include "cloud/cloud_replies.h"
#include "fuzz_account.h"

using namespace quillora;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_application(argc, argv);
    fuzz::store_account_key();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString message = QString::fromUtf8(fuzz::bytes(data, size));
    const SocketEvent event =
        read_socket_event(message, fuzz::account_token(), QStringLiteral("pc"));
    switch (event.action) {
    case SocketEvent::Action::Text:
        FUZZ_CHECK(!event.text.isEmpty());
        FUZZ_CHECK(!event.source_device.isEmpty());
        break;
    case SocketEvent::Action::File:
    case SocketEvent::Action::Attachment:
        FUZZ_CHECK(!event.file_name.isEmpty());
        break;
    case SocketEvent::Action::FavoriteUpdated:
        FUZZ_CHECK(!event.clip_id.isEmpty());
        break;
    default:
        break;
    }
    (void)event.event.toVariantMap();
    // The token and key readers see the same outside text in other places.
    (void)token_user_id(message);
    (void)token_device_id(message);
    (void)decode_account_key(message);
    return 0;
}
