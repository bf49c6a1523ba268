// Reply bodies of the cloud service. The first byte picks the reply and its
// status; the rest is the body. History pages, which decrypt their clips,
// have a target of their own.
#include "cloud/cloud_replies.h"
#include "cloud/cloud_transport.h"
#include "fuzz_support.h"

#include <QVariant>

using namespace quillora;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_application(argc, argv);
    return 0;
}

// The first byte picks both the status and the reader. Its high nibble taken mod 8 indexes
// STATUSES, and the byte mod 7 picks the reader. For example, 0x35 gives STATUSES[3] = 400 and 53
// % 7 = 4, which is read_clip_reply. Bit 3 is the flag passed to read_sign_in_reply.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no first byte to pick with.
    if (size < 1)
        return 0;
    static const int STATUSES[] = {200, 201, 202, 400, 401, 404, 413, 500};
    const int status = STATUSES[(data[0] >> 4) % 8];
    const QByteArray body = fuzz::bytes(data + 1, size - 1);
    switch (data[0] % 7) {
    case 0: {
        const SignInReply reply =
            read_sign_in_reply(status, body, (data[0] & 8) != 0, QStringLiteral("network"));
        // A sign-in that succeeds must carry a usable token. A code sent is accepted only with
        // status 202, and every other outcome must explain itself.
        if (reply.outcome == SignInReply::Outcome::SignedIn)
            FUZZ_CHECK(usable_token(reply.token));
        else if (reply.outcome == SignInReply::Outcome::CodeSent)
            FUZZ_CHECK(status == 202);
        else
            FUZZ_CHECK(!reply.message.isEmpty());
        break;
    }
    case 1:
        // Every device the reader accepts must have a string `id`.
        if (const auto devices = read_devices_reply(body)) {
            for (const QVariant& device : *devices)
                FUZZ_CHECK(device.toMap().value(QStringLiteral("id")).typeId() ==
                           QMetaType::QString);
        }
        break;
    case 2:
        if (const auto pairing = read_pairing_reply(body))
            FUZZ_CHECK(!pairing->pair_token.isEmpty());
        break;
    case 3:
        if (const auto status_reply = read_account_status_reply(body))
            (void)status_reply->status.toVariantMap();
        break;
    case 4:
        (void)read_clip_reply(body);
        break;
    case 5:
        // Any body, however broken, must yield some error text.
        FUZZ_CHECK(!error_text_of(body, QStringLiteral("network")).isEmpty());
        break;
    case 6:
        (void)json_text(parse_object(body).value(QStringLiteral("v")));
        break;
    }
    return 0;
}
