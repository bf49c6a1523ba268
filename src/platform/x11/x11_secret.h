#pragma once

// The sealing under the keyring's secret, apart from the keyring itself so
// that it can be checked with any key.

#include "platform/platform.h"

namespace quillora::platform::x11 {

// "QKR1", a 12-byte random nonce, the AES-256-GCM ciphertext and its 16-byte
// tag; the four marker bytes are also the associated data.
bool seal(const Bytes& key, const Bytes& in, Bytes& out);
// False for a blob that is not of this form, altered, or sealed under another key.
bool open_sealed(const Bytes& key, const Bytes& in, Bytes& out);

} // namespace quillora::platform::x11
