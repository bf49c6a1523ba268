#pragma once

#include "cloud/account_key.h"
#include "fuzz_support.h"
#include "support/fake_secret_protector.h"

#include <QString>

namespace quillora::fuzz {

// The signed-in account of the targets that decrypt clips: user 42 on device
// "pc", whose key (bytes 0..31) seals the seed corpus.
inline QString account_token() {
    // {"u":42,"d":"pc"} and a signature the client never checks.
    return QStringLiteral("eyJ1Ijo0MiwiZCI6InBjIn0.c2lnbmF0dXJl");
}

// Stores the account's key; call once, after start_application.
inline void store_account_key() {
    static test::FakeSecretProtector* protector = new test::FakeSecretProtector();
    (void)protector;
    FUZZ_CHECK(save_account_key(account_token(),
                                QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8")));
}

} // namespace quillora::fuzz
