/*
 * Turns parsed HttpRequests into HttpResponses. handle routes by path and method: sign-in,
 * registration, reset and pairing are open, while every other /v1/ route first needs a bearer
 * token whose device and generation still match the store. Mailed codes are stored only as hashes
 * and are guarded twice: per client address by in-memory AttemptLimiters, and per e-mail by
 * CodeGuard rows in the store. Text clips arrive as ciphertext only. Files come in two steps:
 * admit_upload judges the head, then post_upload parses a body file and commits the file by its
 * SHA-256 into the FileStore. Each change is published to the user's connections through the Hub,
 * and handle turns store exceptions into 507, 503 or 500.
 */
#include "api.h"

#include "crypto.h"
#include "json.h"
#include "metrics.h"
#include "thumbnail.h"
#include "zip_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>

namespace qs {

namespace fs = std::filesystem;

namespace {

// Texts shown to users. Several serve more than one case: MSG_NOT_FOUND also answers a wrong
// method (405), and MSG_BAD_JSON also answers a missing multipart boundary.
const char* const MSG_BAD_JSON = "Некорректный запрос";
const char* const MSG_UNAUTHORIZED = "Требуется вход в аккаунт";
const char* const MSG_NOT_FOUND = "Не найдено";
const char* const MSG_BAD_CREDENTIALS = "Неверный email или пароль";
const char* const MSG_TOO_MANY = "Слишком много попыток, повторите позже";
const char* const MSG_BAD_CODE = "Неверный или устаревший код";
const char* const MSG_EXISTS = "Аккаунт с этим email уже существует";
const char* const MSG_PENDING =
    "Регистрация этого email уже ожидает подтверждения, повторите позже";
const char* const MSG_BAD_EMAIL = "Некорректный email";
const char* const MSG_SHORT_PASSWORD = "Пароль должен содержать не менее 8 символов";
const char* const MSG_TOO_LARGE = "Файл больше 100 МБ";
const char* const MSG_QUOTA = "Недостаточно места в облачном хранилище";
const char* const MSG_STORE_DOWN = "Сервер временно недоступен, повторите позже";
const char* const MSG_NO_SPACE = "На сервере закончилось место для хранения, повторите позже";

// Counted in bytes, after clean_text has dropped or replaced characters.
constexpr std::size_t MAX_NAME_BYTES = 200;
// Bounds the Base64 text of a ciphertext, not its decoded size.
constexpr std::size_t MAX_PAYLOAD_CHARS = 900 * 1024;
constexpr std::size_t MIN_PASSWORD = 8;
// The upper bound keeps the cost of hashing one password bounded.
constexpr std::size_t MAX_PASSWORD = 1024;
// Wrong guesses at the codes of one e-mail address before it is locked; each
// lock lasts twice the one before, up to a day.
constexpr int MAX_CODE_ATTEMPTS = 5;
// Locks double from 15 minutes: 15 min, 30 min, 1 h, 2 h, 4 h, 8 h, 16 h. The seventh lock would
// be 32 h and is held to the day.
constexpr std::int64_t FIRST_CODE_LOCK = 15 * 60;
constexpr std::int64_t LONGEST_CODE_LOCK = 24 * 3600;
// Codes sent to one e-mail address per window.
constexpr int MAX_CODE_REQUESTS = 5;
constexpr std::int64_t CODE_REQUEST_WINDOW = 3600;
// A guard untouched this long, and not locked, starts afresh.
constexpr std::int64_t CODE_GUARD_MEMORY = 24 * 3600;
// The most clips one list request returns, whatever `limit` asks for.
constexpr std::int64_t MAX_PAGE = 100;

HttpResponse json_response(int status, const json::value& value) {
    // Only the status and body are set; every other field keeps its default.
    HttpResponse r;
    r.status = status;
    r.body = json::serialize(value);
    return r;
}

HttpResponse error(int status, const std::string& detail) {
    // Every error reply is a JSON object with a single "detail" field.
    return json_response(status, json::object{{"detail", detail}});
}

std::optional<json::object> parse_object(const std::string& body) {
    boost::system::error_code ec;
    json::value value = json::parse(body, ec);
    // An empty body, invalid JSON, or any non-object such as an array or a number all give
    // nullopt.
    if (ec || !value.is_object())
        return std::nullopt;
    return std::move(value.as_object());
}

std::string str(const json::object& o, const char* key) {
    // A missing key and a non-string value both read as an empty string, so handlers treat a wrong
    // type like an absent field.
    const json::value* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// The length of the well-formed UTF-8 sequence at `at`, or 0 when there is none
// (stray continuation bytes, overlong forms, surrogates, beyond U+10FFFF).
std::size_t utf8_sequence(const std::string& text, std::size_t at) {
    // Examples: C3 A9 gives 2. E0 80 80 gives 0 because it is overlong (its second byte must be at
    // least A0). ED A0 80 gives 0 because it encodes a surrogate. F4 90 … gives 0 because it lies
    // beyond U+10FFFF. C0, C1 and F5–FF fail as lead bytes.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text also gives 0.
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    return length;
}

// Text as it may go into a reply: control characters dropped, bytes that are
// not UTF-8 (a multipart header is not read as JSON) replaced by U+FFFD, cut
// to at most `limit` bytes without splitting a UTF-8 sequence.
std::string clean_text(const std::string& text, std::size_t limit) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_sequence(text, at);
        if (length == 0) {
            // Each invalid byte becomes three bytes, so the text can grow before it is cut.
            out += "\xEF\xBF\xBD";
            ++at;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[at]);
        // ASCII control characters, tab and newline among them, are dropped. Multi-byte sequences
        // are always kept.
        if (length > 1 || (c >= 0x20 && c != 0x7f))
            out.append(text, at, length);
        at += length;
    }
    // Example with limit 4: "abc€" is 61 62 63 E2 82 AC. Byte 4 is the continuation 82, so the cut
    // steps back to 3, leaving "abc" rather than half of the euro sign.
    if (out.size() > limit) {
        std::size_t cut = limit;
        // out[cut] is in range because out.size() > limit ≥ cut.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    return out;
}

std::optional<std::int64_t> parse_id(const std::string& text) {
    std::int64_t value = 0;
    // Accepts plain decimal only: "0", "-1", "+5", "12a", "" and values that overflow int64 all
    // give nullopt.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value <= 0)
        return std::nullopt;
    return value;
}

bool valid_email(const std::string& email) {
    // Requires exactly one '@', neither first nor last, 3 to 254 bytes, and no space or control
    // byte; "a@b" passes.
    if (email.size() < 3 || email.size() > 254)
        return false;
    const auto at = email.find('@');
    if (at == 0 || at == std::string::npos || at != email.rfind('@') || at + 1 >= email.size())
        return false;
    return std::none_of(email.begin(), email.end(),
                        [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

std::string trimmed(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start])))
        ++start;
    return s.substr(start);
}

// A key in text form is 32 bytes of URL-safe Base64.
bool valid_key_text(const std::string& text) {
    // Text with '+' or '/' is refused before decoding. Anything else must decode to exactly 32
    // bytes.
    if (text.find_first_of("+/") != std::string::npos)
        return false;
    const auto raw = base64_decode(text);
    return raw && raw->size() == 32;
}

std::string lower(std::string s) {
    // Keys for limiters and code guards go through this, so case variants of one address share
    // their counters.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

void forget_if_idle(CodeGuard& g, std::int64_t now) {
    // Example: a guard with 4 failures last touched 25 hours ago starts afresh. A guard whose lock
    // has not yet ended keeps its counts however old it is.
    if (g.touched_at < now - CODE_GUARD_MEMORY && g.blocked_until <= now)
        g = CodeGuard{g.email};
}

// An IPv4 peer of a dual-stack socket reads "::ffff:1.2.3.4"; a proxy is named plainly.
std::string plain_address(std::string_view address) {
    constexpr std::string_view mapped = "::ffff:";
    if (address.size() > mapped.size() && address.substr(0, mapped.size()) == mapped &&
        address.find('.') != std::string_view::npos)
        address.remove_prefix(mapped.size());
    return std::string(address);
}

// The suffix of a client's file name, kept only when it is short and plain.
std::string safe_suffix(const std::string& name) {
    // The result is lower-cased and includes the dot, with at most 10 characters after it, all
    // letters or digits. "Photo.JPG" gives ".jpg" and "a.tar.gz" gives ".gz". "x.", "a.b-c" and
    // names without a dot give "".
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 >= name.size() || name.size() - dot > 11)
        return {};
    std::string suffix = lower(name.substr(dot));
    if (!std::all_of(suffix.begin() + 1, suffix.end(),
                     [](unsigned char c) { return std::isalnum(c); }))
        return {};
    return suffix;
}

std::string final_component(const std::string& name) {
    // Both separators count, so "C:\\pics\\a.png" and "pics/a.png" both give "a.png".
    const auto slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string content_type_for(const std::string& file_name) {
    // The type depends only on the stored name's suffix, not on the content; anything but these
    // four image suffixes is sent as generic bytes.
    const std::string suffix = safe_suffix(file_name);
    if (suffix == ".png")
        return "image/png";
    if (suffix == ".jpg" || suffix == ".jpeg")
        return "image/jpeg";
    if (suffix == ".gif")
        return "image/gif";
    if (suffix == ".webp")
        return "image/webp";
    return "application/octet-stream";
}

json::object clip_event(const Clip& c) {
    // The same object serves as a reply, a hub event and an export record. Ids are strings. Text
    // clips carry their ciphertext fields and other kinds their file fields.
    json::object e;
    e["id"] = std::to_string(c.id);
    e["kind"] = c.kind;
    e["source_device_id"] = std::to_string(c.source_device_id);
    e["source_device_name"] = c.source_device_name;
    e["category"] = c.category;
    e["is_favorite"] = c.is_favorite;
    e["favorite_hotkey"] = c.favorite_hotkey;
    e["created_at"] = iso_utc(c.created_at);
    if (c.kind == "text") {
        e["encrypted_payload"] = c.encrypted_payload;
        e["encryption_nonce"] = c.encryption_nonce;
        e["encryption_version"] = c.encryption_version;
    } else {
        e["file_name"] = c.file_name;
        e["original_name"] = c.original_name;
        e["size_bytes"] = c.size_bytes;
    }
    return e;
}

json::object device_json(const Device& d, std::int64_t current) {
    return json::object{{"id", std::to_string(d.id)},
                        {"name", d.name},
                        {"platform", d.platform},
                        {"is_current", d.id == current},
                        {"created_at", iso_utc(d.created_at)},
                        {"last_seen_at", iso_utc(d.last_seen_at)}};
}

// A deletion on a full disk may need a little room to record itself: the
// reserve kept for that is given up and the deletion tried once more.
template <class F> auto with_room(const FileStore& files, F&& deletion) {
    // The retry happens once. If no reserve can be released, the first StorageFull is rethrown; a
    // second StorageFull from the retry propagates to handle as a 507. Callers call keep_reserve
    // afterwards.
    try {
        return deletion();
    } catch (const StorageFull&) {
        if (!files.release_reserve())
            throw;
        return deletion();
    }
}

// The preview of a downloadable image: made on first request and kept next
// to the file; the image itself when no preview can be made.
HttpResponse thumbnail_of(HttpResponse original, const FileStore& files) {
    // Only a 200 file response of PNG or JPEG gets a preview; everything else passes through
    // untouched.
    if (original.status != 200 || original.file.empty() ||
        (original.content_type != "image/png" && original.content_type != "image/jpeg"))
        return original;
    fs::path preview = original.file;
    preview += ".thumb";
    // A file that gave no preview once gives none again: it is not decoded anew.
    fs::path failed = original.file;
    failed += ".nothumb";
    std::error_code ec;
    if (fs::exists(failed, ec))
        return original;
    // The ".thumb" file is a cache: once it exists it is served without decoding the image again.
    if (!fs::exists(preview, ec)) {
        bool unusable = false;
        const auto bytes = make_thumbnail(original.file, 480, &unusable);
        if (!bytes) {
            // Only an image judged unusable gets the ".nothumb" marker; any other failure is tried
            // again on the next request.
            if (unusable)
                std::ofstream(failed).close();
            return original;
        }
        // The preview is written whole to a temporary file and only then renamed to its cached
        // name, so the ".thumb" name never holds a half-written preview.
        const fs::path temp = files.temp_path();
        {
            std::ofstream out(temp, std::ios::binary);
            out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
            if (!out)
                return original;
        }
        fs::rename(temp, preview, ec);
        if (ec) {
            fs::remove(temp, ec);
            return original;
        }
    }
    original.file = preview;
    // A preview is always sent as JPEG, whatever the original type was.
    original.content_type = "image/jpeg";
    return original;
}

} // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
    // Returns the hex digit's value, or -1 for any character that is not a hex digit.
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A malformed escape such as "%zz", or a '%' too close to the end, is kept literally.
        // "a%2Fb" becomes "a/b".
        if (c == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 && digit(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2])));
            i += 2;
        } else if (c == '+' && plus_is_space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

void split_target(std::string_view target, HttpRequest& out) {
    const auto q = target.find('?');
    // raw_path keeps the undecoded text. The decoded path maps '+' to nothing, while query parts
    // map '+' to a space.
    out.raw_path = std::string(target.substr(0, q));
    out.path = percent_decode(out.raw_path, false);
    if (q == std::string_view::npos)
        return;
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const auto eq = pair.find('=');
        // A later duplicate key overwrites an earlier one. A key without '=' maps to "". Example:
        // "a=1&b&a=2" gives a="2" and b="". An empty pair from "&&" sets the key "".
        out.query[percent_decode(pair.substr(0, eq), true)] =
            eq == std::string_view::npos ? std::string()
                                         : percent_decode(pair.substr(eq + 1), true);
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
}

void LogMailer::send_code(const std::string& email, const std::string& purpose,
                          const std::string& code) {
    // The code itself goes to standard error in clear text.
    std::cerr << "mail: " << purpose << " code for " << email << ": " << code << std::endl;
}

void AttemptLimiter::prune(std::deque<std::chrono::steady_clock::time_point>& q) {
    // Timestamps are appended with now(), so the deque is in time order and old entries sit only
    // at the front.
    const auto cutoff = std::chrono::steady_clock::now() - m_window;
    while (!q.empty() && q.front() < cutoff)
        q.pop_front();
}

bool AttemptLimiter::blocked(const std::string& key) {
    std::lock_guard lock(m_mutex);
    auto it = m_failures.find(key);
    if (it == m_failures.end())
        return false;
    prune(it->second);
    // True once the failures still inside the window reach m_max. Checking does not count as an
    // attempt.
    return static_cast<int>(it->second.size()) >= m_max;
}

void AttemptLimiter::failed(const std::string& key) {
    std::lock_guard lock(m_mutex);
    // Clearing the whole map also forgets every key's failures at once.
    if (m_failures.size() > 100000) // a flood of addresses must not grow this without end
        m_failures.clear();
    auto& q = m_failures[key];
    prune(q);
    q.push_back(std::chrono::steady_clock::now());
}

void AttemptLimiter::reset(const std::string& key) {
    std::lock_guard lock(m_mutex);
    // Forgets every recorded failure for this key.
    m_failures.erase(key);
}

// The account-key sealing key is derived from the secret by HMAC. m_dummy_hash is a hash of a
// random token, so that login for an unknown e-mail still runs a full password check.
Api::Api(Config config, Store& store, Hub& hub, Mailer& mailer, const std::string& secret)
    : m_config(std::move(config)), m_store(store), m_hub(hub), m_mailer(mailer),
      m_files(m_config.data_dir), m_web(m_config.web_root), m_tokens(secret),
      m_key_sealing(hmac_sha256(secret, "quillora account keys")),
      m_dummy_hash(hash_password(random_token())) {
    // Leftover temporary files are removed at start-up, before any request can create new ones.
    m_files.clear_temp();
    m_files.keep_reserve();
    // The store outlives the hub, which may ask it from its own thread.
    m_hub.set_checker([&store](std::int64_t user_id) {
        std::map<std::int64_t, std::int64_t> generations;
        for (const Device& d : store.devices(user_id))
            generations[d.id] = d.generation;
        return generations;
    });
}

bool Api::is_upload(const std::string& method, const std::string& path) {
    // Only these two routes have their bodies written to a file and pass through admit_upload.
    return method == "POST" && (path == "/v1/clips/file" || path == "/v1/clips/attachment");
}

bool Api::is_heavy(const std::string& method, const std::string& path) {
    // Covers the POSTs that hash a password, the account export, and file thumbnails.
    static const std::string_view hashing[] = {"/v1/auth/login", "/v1/auth/register",
                                               "/v1/auth/password/change",
                                               "/v1/auth/password/reset/confirm"};
    constexpr std::string_view preview = "/thumbnail";
    if (method == "POST")
        return std::find(std::begin(hashing), std::end(hashing), path) != std::end(hashing);
    return method == "GET" &&
           (path == "/v1/account/export" ||
            (path.rfind("/v1/files/", 0) == 0 && path.size() > preview.size() &&
             path.compare(path.size() - preview.size(), preview.size(), preview) == 0));
}

std::int64_t Api::upload_body_limit() const {
    // The file plus the multipart framing and a small category field.
    return m_config.max_attachment_bytes + 64 * 1024;
}

std::optional<HttpResponse> Api::admit_upload(const HttpRequest& head) {
    // Every check here uses only the head, before any of the body is read.
    const auto auth = authorize(head);
    if (!auth)
        return error(401, MSG_UNAUTHORIZED);
    if (head.content_length > upload_body_limit())
        return error(413, MSG_TOO_LARGE);
    if (!multipart_boundary(head.content_type))
        return error(400, MSG_BAD_JSON);
    // The form's other parts and framing take at most this much (16 parts of
    // 16 KiB headers and 64 KiB values), so the file itself is at least the
    // rest: when even that cannot fit, the body is not worth reading.
    constexpr std::int64_t FORM_OVERHEAD = 2 * 1024 * 1024;
    // Example: a 5 MiB body contains a file of at least 3 MiB. With a 10 MiB quota of which 8 MiB
    // is used, the room is 2 MiB and the body is refused. With auto_evict_images on, the room is
    // the whole quota, since older images can make way.
    if (head.content_length > FORM_OVERHEAD) {
        const std::int64_t least = head.content_length - FORM_OVERHEAD;
        const std::int64_t room = auth->user.auto_evict_images
                                      ? quota_of(auth->user)
                                      : quota_of(auth->user) - m_store.storage_used(auth->user.id);
        if (least > room)
            return error(413, MSG_QUOTA);
    }
    return std::nullopt;
}

std::optional<Auth> Api::authorize_token(const std::string& token) {
    // The token must verify, and its device must still exist, belong to the same user and carry
    // the same generation. Raising a device's generation therefore cancels every token already
    // issued for it.
    const auto claims = m_tokens.verify(token, now_seconds());
    if (!claims)
        return std::nullopt;
    auto device = m_store.device(claims->device_id);
    if (!device || device->user_id != claims->user_id || device->generation != claims->generation)
        return std::nullopt;
    auto user = m_store.user_by_id(claims->user_id);
    if (!user)
        return std::nullopt;
    return Auth{std::move(*user), std::move(*device), claims->expires_at};
}

std::string Api::client_address(const HttpRequest& r) const {
    // X-Forwarded-For is read only when the direct peer is a trusted proxy; otherwise the peer's
    // own address is the client.
    const auto trusted = [&](const std::string& address) {
        const std::string plain = plain_address(address);
        return std::any_of(m_config.trusted_proxies.begin(), m_config.trusted_proxies.end(),
                           [&](const std::string& p) { return plain_address(p) == plain; });
    };
    if (r.forwarded_for.empty() || !trusted(r.remote_address))
        return r.remote_address;
    // Each proxy appends the peer it saw: the last entry that is not one of
    // ours is the client; anything before it the client may have made up.
    std::string_view rest = r.forwarded_for;
    std::string client;
    while (!rest.empty()) {
        const auto comma = rest.rfind(',');
        std::string entry =
            trimmed(std::string(comma == std::string_view::npos ? rest : rest.substr(comma + 1)));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
        // A malformed entry stops the walk; the last trusted entry already seen, or the peer
        // itself, is then used.
        if (entry.empty() || entry.size() > 64 ||
            std::any_of(entry.begin(), entry.end(),
                        [](unsigned char c) { return c <= 0x20 || c >= 0x7f; }))
            break;
        client = plain_address(entry);
        if (!trusted(client))
            return client;
    }
    return client.empty() ? r.remote_address : client;
}

std::optional<Auth> Api::authorize(const HttpRequest& request) {
    constexpr std::string_view prefix = "Bearer ";
    // An empty token after "Bearer " is refused here, before any verification.
    if (request.authorization.size() <= prefix.size() ||
        request.authorization.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    return authorize_token(request.authorization.substr(prefix.size()));
}

HttpResponse Api::handle(const HttpRequest& r) {
    // Open routes are matched first and web files next; only then does a /v1/ path need a token. A
    // wrong method on an open route gets 405.
    const std::string& m = r.method;
    const std::string& p = r.path;
    try {
        // Open endpoints.
        if (p == "/v1/health")
            return json_response(200, json::object{{"status", "ok"}});
        if (p == "/healthz")
            return health();
        if (p == "/metrics")
            return metrics_page(r);
        if (p == "/v1/auth/login")
            return m == "POST" ? login(r) : error(405, MSG_NOT_FOUND);
        if (p == "/v1/auth/register")
            return m == "POST" ? register_account(r) : error(405, MSG_NOT_FOUND);
        if (p == "/v1/auth/register/verify")
            return m == "POST" ? verify_registration(r) : error(405, MSG_NOT_FOUND);
        if (p == "/v1/auth/password/reset/request")
            return m == "POST" ? request_reset(r) : error(405, MSG_NOT_FOUND);
        if (p == "/v1/auth/password/reset/confirm")
            return m == "POST" ? confirm_reset(r) : error(405, MSG_NOT_FOUND);
        if (p == "/v1/pairing/redeem")
            return m == "POST" ? redeem_pairing(r) : error(405, MSG_NOT_FOUND);

        if (WebFiles::owns(p))
            return m_web.serve(r);
        if (p.rfind("/v1/", 0) != 0)
            return error(404, MSG_NOT_FOUND);
        const auto auth = authorize(r);
        if (!auth)
            return error(401, MSG_UNAUTHORIZED);
        // "Last seen" needs minutes, not a write per request.
        if (const auto now = now_seconds(); now - auth->device.last_seen_at >= 60) {
            try {
                m_store.touch_device(auth->device.id, now);
            } catch (const StorageFull&) {
                // On a full disk the request itself (a read, a deletion) still goes on.
            }
        }

        if (p == "/v1/auth/password/change" && m == "POST")
            return change_password(r, *auth);
        if (p == "/v1/auth/logout-all" && m == "POST")
            return logout_all(*auth);
        if (p == "/v1/devices" && m == "GET")
            return list_devices(*auth);
        if (p.rfind("/v1/devices/", 0) == 0) {
            // Everything after "/v1/devices/" is the id. An empty or non-numeric id is refused
            // later with a 404.
            const std::string id = p.substr(12);
            if (m == "DELETE")
                return delete_device(*auth, id);
            if (m == "PATCH")
                return rename_device(r, *auth, id);
            return error(405, MSG_NOT_FOUND);
        }
        if (p == "/v1/pairing/create" && m == "POST")
            return create_pairing(*auth);
        if (p == "/v1/account/limits" && m == "GET")
            return limits(*auth);
        if (p == "/v1/account/encryption-key" && m == "PATCH")
            return upload_key(r, *auth);
        if (p == "/v1/account/settings" && m == "PATCH")
            return update_settings(r, *auth);
        if (p == "/v1/account/export" && m == "GET")
            return export_account(*auth);
        if (p == "/v1/diagnostics/error" && m == "POST")
            return diagnostics(r, *auth);
        if (p == "/v1/clips/text" && m == "POST")
            return post_text(r, *auth);
        if (p == "/v1/clips/file" && m == "POST")
            return post_upload(r, *auth, false);
        if (p == "/v1/clips/attachment" && m == "POST")
            return post_upload(r, *auth, true);
        if (p == "/v1/clips") {
            if (m == "GET")
                return list_clips(r, *auth);
            if (m == "DELETE")
                return delete_clips(r, *auth);
            return error(405, MSG_NOT_FOUND);
        }
        // Paths such as "/v1/clips/text" with another method also land here: DELETE on one gives
        // 404 from parse_id, and other methods give 405.
        if (p.rfind("/v1/clips/", 0) == 0) {
            std::string rest = p.substr(10);
            constexpr std::string_view fav = "/favorite";
            if (rest.size() > fav.size() &&
                rest.compare(rest.size() - fav.size(), fav.size(), fav) == 0) {
                if (m != "PATCH")
                    return error(405, MSG_NOT_FOUND);
                return set_favorite(r, *auth, rest.substr(0, rest.size() - fav.size()));
            }
            if (m == "DELETE")
                return delete_clip(*auth, rest);
            return error(405, MSG_NOT_FOUND);
        }
        // "/v1/files/NAME/thumbnail" serves the preview, and "/v1/files/NAME" the file itself.
        if (p.rfind("/v1/files/", 0) == 0 && m == "GET") {
            std::string name = p.substr(10);
            constexpr std::string_view thumb = "/thumbnail";
            if (name.size() > thumb.size() &&
                name.compare(name.size() - thumb.size(), thumb.size(), thumb) == 0) {
                name.resize(name.size() - thumb.size());
                return thumbnail_of(download(*auth, name), m_files);
            }
            return download(*auth, name);
        }
        return error(404, MSG_NOT_FOUND);
    } catch (const StorageFull& e) {
        std::cerr << "disk full: " << m << " " << p << ": " << e.what() << std::endl;
        return error(507, MSG_NO_SPACE);
    } catch (const StoreUnavailable& e) {
        metrics().count_store_unavailable();
        std::cerr << "store unavailable: " << m << " " << p << ": " << e.what() << std::endl;
        return error(503, MSG_STORE_DOWN);
    } catch (const std::exception& e) {
        std::cerr << "error: " << m << " " << p << ": " << e.what() << std::endl;
        return error(500, "Внутренняя ошибка сервера");
    }
}

HttpResponse Api::health() {
    HttpResponse r;
    r.content_type = "text/plain; charset=utf-8";
    // Answers 200 or 503 in plain text according to the store's ping.
    const bool ok = m_store.ping();
    r.status = ok ? 200 : 503;
    r.body = ok ? "ok\n" : "store unavailable\n";
    return r;
}

HttpResponse Api::metrics_page(const HttpRequest& r) {
    // With no metrics token configured the page is open. Otherwise the whole Authorization header
    // must match, compared in constant time.
    if (!m_config.metrics_token.empty() &&
        !constant_time_equal(r.authorization, "Bearer " + m_config.metrics_token))
        return error(401, MSG_UNAUTHORIZED);
    HttpResponse page;
    page.content_type = "text/plain; version=0.0.4; charset=utf-8";
    page.body = metrics().render(m_hub.total(), m_hub.fanned_out());
    return page;
}

std::int64_t Api::quota_of(const User& user) const {
    // A positive per-user quota overrides the configured one; 0 or less falls back to it.
    return user.quota_bytes > 0 ? user.quota_bytes : m_config.quota_bytes;
}

std::string Api::account_key_text(const User& user) {
    // The label "user:<id>" is passed both when sealing and when opening. Empty when the account
    // has no key or the sealed key does not open.
    if (user.sealed_key.empty())
        return {};
    const auto raw = open_sealed(m_key_sealing, user.sealed_key, "user:" + std::to_string(user.id));
    return raw ? base64_encode(*raw, true) : std::string();
}

std::string Api::store_offered_key(const User& user, const std::string& key_text) {
    // A key is stored only when the account has none and the offered text is valid. Otherwise the
    // reply carries the key already held, so a second device adopts the first device's key.
    if (user.sealed_key.empty() && valid_key_text(key_text)) {
        const std::string raw = *base64_decode(key_text);
        User updated = user;
        updated.sealed_key = m_store.set_key_if_empty(
            user.id, seal(m_key_sealing, raw, "user:" + std::to_string(user.id)));
        return account_key_text(updated);
    }
    return account_key_text(user);
}

HttpResponse Api::signed_in(const User& user, const std::string& device_key,
                            const std::string& device_name, const std::string& platform,
                            const std::string& offered_key) {
    const std::string name = clean_text(device_name, MAX_NAME_BYTES);
    // A name that cleans to nothing becomes the placeholder, and an absent platform becomes
    // "windows".
    const Device device = m_store.upsert_device(
        user.id, clean_text(device_key, MAX_NAME_BYTES), name.empty() ? "Без имени" : name,
        platform.empty() ? "windows" : clean_text(platform, 32));
    TokenClaims claims{user.id, device.id, device.generation,
                       now_seconds() + m_config.token_lifetime_seconds};
    json::object reply{{"token", m_tokens.issue(claims)},
                       {"email", user.email},
                       {"user_id", std::to_string(user.id)},
                       {"device_id", std::to_string(device.id)}};
    const std::string key = store_offered_key(user, offered_key);
    if (!key.empty())
        reply["encryption_key"] = key;
    return json_response(200, reply);
}

HttpResponse Api::login(const HttpRequest& r) {
    // Two limiters guard login, one per e-mail and address pair and one per address alone. A
    // success resets only the pair, so an address keeps counting failures across many e-mails.
    const auto body = parse_object(r.body);
    if (!body)
        return error(400, MSG_BAD_JSON);
    const std::string email = trimmed(str(*body, "email"));
    const std::string address = client_address(r);
    const std::string pair_key = "login:" + lower(email) + " " + address;
    const std::string address_key = "login:" + address;
    if (m_login_by_pair.blocked(pair_key) || m_login_by_address.blocked(address_key))
        return error(429, MSG_TOO_MANY);
    const std::string password = str(*body, "password");
    const auto user = m_store.user_by_email(email);
    // An unknown e-mail costs the same hashing work as a wrong password.
    const bool ok = verify_password(user ? user->password_hash : m_dummy_hash, password) && user;
    if (!ok) {
        m_login_by_pair.failed(pair_key);
        m_login_by_address.failed(address_key);
        return error(401, MSG_BAD_CREDENTIALS);
    }
    m_login_by_pair.reset(pair_key);
    return signed_in(*user, str(*body, "device_key"), str(*body, "device_name"),
                     str(*body, "platform"), str(*body, "encryption_key"));
}

HttpResponse Api::register_account(const HttpRequest& r) {
    // The address is charged before the existing-account check, so probing which e-mails have
    // accounts costs attempts too.
    const auto body = parse_object(r.body);
    if (!body)
        return error(400, MSG_BAD_JSON);
    const std::string email = trimmed(str(*body, "email"));
    const std::string password = str(*body, "password");
    if (!valid_email(email))
        return error(400, MSG_BAD_EMAIL);
    if (password.size() < MIN_PASSWORD || password.size() > MAX_PASSWORD)
        return error(400, MSG_SHORT_PASSWORD);
    const std::string address_key = "code:" + client_address(r);
    if (m_codes_by_address.blocked(address_key))
        return error(429, MSG_TOO_MANY);
    m_codes_by_address.failed(address_key); // every code sent counts
    if (m_store.user_by_email(email))
        return error(409, MSG_EXISTS);

    // The first registration stands until its code expires: a later one
    // never replaces its password or key, or the code mailed to the owner of
    // the address would confirm a stranger's account. Only whoever knows its
    // password (the same person, whose mail went astray) gets a new code for it.
    const std::int64_t now = now_seconds();
    const auto pending = m_store.code(email, "register");
    const bool pending_now = pending && pending->expires_at >= now;
    // A retry counts as the same person's only if the new password matches the hash stored with
    // the pending code.
    const bool own_retry =
        pending_now &&
        verify_password(str(parse_object(pending->data).value_or(json::object{}), "password_hash"),
                        password);
    if (pending_now && !own_retry)
        return error(409, MSG_PENDING);
    // Checked only after the pending-code test, so a stranger's refused registration is not
    // counted against the address's codes.
    if (auto refused = admit_code_request(email))
        return *refused;
    const std::string code = random_code();
    // On the owner's retry the existing code is given a new value. Only if that fails is a whole
    // new pending entry added.
    bool stored = own_retry && m_store.renew_code(email, "register", hex(sha256(code)), now);
    if (!stored) {
        // Only the password's hash is kept, beside the device details, so verification can create
        // the account and its device without the password.
        json::object data{{"password_hash", hash_password(password)},
                          {"device_name", str(*body, "device_name")},
                          {"device_key", str(*body, "device_key")},
                          {"platform", str(*body, "platform")},
                          {"encryption_key", str(*body, "encryption_key")}};
        stored = m_store.add_code({email, "register", hex(sha256(code)),
                                   now + m_config.code_lifetime_seconds, 0, json::serialize(data)},
                                  now);
    }
    if (!stored) // another registration of the address got there first
        return error(409, MSG_PENDING);
    m_mailer.send_code(email, "register", code);
    return json_response(
        202, json::object{{"verification_required", true}, {"detail", "Код отправлен на email"}});
}

std::optional<HttpResponse> Api::admit_code_request(const std::string& email) {
    // Counts codes per e-mail, independent of the address limiter. Example: a sixth request within
    // one hour of the window's start is refused. A lock earned by wrong guesses also refuses new
    // codes.
    const std::int64_t now = now_seconds();
    bool refused = false;
    m_store.update_code_guard(lower(email), [&](CodeGuard& g) {
        forget_if_idle(g, now);
        g.touched_at = now;
        // Touching the guard even when refusing keeps it from being forgotten as idle during a
        // lock.
        refused = g.blocked_until > now;
        if (refused)
            return;
        if (now - g.window_start >= CODE_REQUEST_WINDOW) {
            g.window_start = now;
            g.requests = 0;
        }
        refused = g.requests >= MAX_CODE_REQUESTS;
        if (!refused)
            ++g.requests;
    });
    if (refused)
        return error(429, MSG_TOO_MANY);
    return std::nullopt;
}

std::optional<HttpResponse> Api::check_code(const HttpRequest& r, const std::string& email,
                                            const std::string& purpose, const std::string& code,
                                            PendingCode& out) {
    const std::string address_key = "guess:" + client_address(r);
    if (m_code_guesses_by_address.blocked(address_key))
        return error(429, MSG_TOO_MANY);
    auto pending = m_store.code(email, purpose);
    const std::int64_t now = now_seconds();
    // A missing or expired code counts only against the address, not the e-mail's guard.
    if (!pending || pending->expires_at < now) {
        m_code_guesses_by_address.failed(address_key);
        return error(400, MSG_BAD_CODE);
    }
    // Only hashes are compared, and in constant time. Spaces around the typed code are ignored.
    const bool right = constant_time_equal(hex(sha256(trimmed(code))), pending->code_hash);
    // Counted per e-mail address across all its codes, so that asking for a
    // new code never buys new guesses.
    enum class Outcome { Locked, Wrong, LockedNow, Right } outcome = Outcome::Locked;
    m_store.update_code_guard(lower(email), [&](CodeGuard& g) {
        forget_if_idle(g, now);
        g.touched_at = now;
        if (g.blocked_until > now) {
            outcome = Outcome::Locked;
        } else if (right) {
            g.failures = 0;
            g.locks = 0;
            outcome = Outcome::Right;
        } else if (++g.failures >= MAX_CODE_ATTEMPTS) {
            g.failures = 0;
            ++g.locks;
            // The exponent is capped at 16 so the shift stays in range long before the daily cap
            // applies.
            g.blocked_until =
                now + std::min(FIRST_CODE_LOCK << std::min(g.locks - 1, 16), LONGEST_CODE_LOCK);
            outcome = Outcome::LockedNow;
        } else {
            outcome = Outcome::Wrong;
        }
    });
    switch (outcome) {
    case Outcome::Locked:
        return error(429, MSG_TOO_MANY);
    case Outcome::LockedNow:
        m_code_guesses_by_address.failed(address_key);
        m_store.delete_code(email, purpose); // guessing ends here: a new code must be asked for
        return error(429, MSG_TOO_MANY);
    case Outcome::Wrong:
        m_code_guesses_by_address.failed(address_key);
        return error(400, MSG_BAD_CODE);
    case Outcome::Right:
        break;
    }
    m_store.delete_code(email, purpose);
    out = std::move(*pending);
    return std::nullopt;
}

HttpResponse Api::verify_registration(const HttpRequest& r) {
    // verify_registration creates the account from the pending entry's stored hash and device
    // details, so the body needs only the e-mail and the code.
    const auto body = parse_object(r.body);
    if (!body)
        return error(400, MSG_BAD_JSON);
    const std::string email = trimmed(str(*body, "email"));
    PendingCode pending;
    if (auto refused = check_code(r, email, "register", str(*body, "code"), pending))
        return *refused;
    const auto data = parse_object(pending.data).value_or(json::object{});
    const auto id = m_store.create_user(email, str(data, "password_hash"), 0);
    // Another account was created for the e-mail after the code was sent.
    if (!id)
        return error(409, MSG_EXISTS);
    const auto user = m_store.user_by_id(*id);
    return signed_in(*user, str(data, "device_key"), str(data, "device_name"),
                     str(data, "platform"), str(data, "encryption_key"));
}

HttpResponse Api::change_password(const HttpRequest& r, const Auth& a) {
    // The login pair key is shared, so wrong current passwords here count toward the login lock.
    const auto body = parse_object(r.body);
    if (!body)
        return error(400, MSG_BAD_JSON);
    const std::string key = "login:" + lower(a.user.email) + " " + client_address(r);
    if (m_login_by_pair.blocked(key))
        return error(429, MSG_TOO_MANY);
    if (!verify_password(a.user.password_hash, str(*body, "current_password"))) {
        m_login_by_pair.failed(key);
        return error(400, "Текущий пароль неверен");
    }
    const std::string next = str(*body, "new_password");
    if (next.size() < MIN_PASSWORD || next.size() > MAX_PASSWORD)
        return error(400, MSG_SHORT_PASSWORD);
    m_store.set_password(a.user.id, hash_password(next));
    // Whoever signed in elsewhere with the old password is signed out; this
    // device stays signed in.
    m_store.revoke_other_devices(a.user.id, a.device.id);
    m_hub.close(a.user.id, -a.device.id);
    return json_response(200, json::object{{"detail", "Пароль изменён"}});
}

HttpResponse Api::request_reset(const HttpRequest& r) {
    // The reply is identical whether or not the account exists. The e-mail's code guard is charged
    // either way, so repeated requests are limited for unknown addresses too.
    const auto body = parse_object(r.body);
    if (!body)
        return error(400, MSG_BAD_JSON);
    const std::string email = trimmed(str(*body, "email"));
    const std::string address_key = "code:" + client_address(r);
    if (m_codes_by_address.blocked(address_key))
        return error(429, MSG_TOO_MANY);
    m_codes_by_address.failed(address_key);
    // The same answer whether or not the account exists.
    if (auto refused = admit_code_request(email))
        return *refused;
    if (m_store.user_by_email(email)) {
        const std::string code = random_code();
        m_store.put_code({email, "reset", hex(sha256(code)),
                          now_seconds() + m_config.code_lifetime_seconds, 0, ""});
        m_mailer.send_code(email, "reset", code);
    }
    return json_response(202, json::object{{"detail", "Код восстановления отправлен на email"}});
}

HttpResponse Api::confirm_reset(const HttpRequest& r) {
    // The new password is checked before the code, because check_code uses up a right code; a
    // too-short password would otherwise cost the user their code.
    const auto body = parse_object(r.body);
    if (!body)
        return error(400, MSG_BAD_JSON);
    const std::string email = trimmed(str(*body, "email"));
    const std::string next = str(*body, "new_password");
    if (next.size() < MIN_PASSWORD || next.size() > MAX_PASSWORD)
        return error(400, MSG_SHORT_PASSWORD);
    PendingCode pending;
    if (auto refused = check_code(r, email, "reset", str(*body, "code"), pending))
        return *refused;
    const auto user = m_store.user_by_email(email);
    if (!user)
        return error(400, MSG_BAD_CODE);
    m_store.set_password(user->id, hash_password(next));
    // Whoever knew the old password is signed out everywhere.
    m_store.revoke_all_devices(user->id);
    m_hub.close(user->id, 0);
    // A successful reset clears this address's login failures for the e-mail.
    m_login_by_pair.reset("login:" + lower(email) + " " + client_address(r));
    return json_response(200, json::object{{"detail", "Новый пароль сохранён"}});
}

HttpResponse Api::logout_all(const Auth& a) {
    // The calling device is revoked too, so its own token stops working.
    m_store.revoke_all_devices(a.user.id);
    m_hub.close(a.user.id, 0);
    return json_response(200, json::object{{"detail", "Все устройства отключены"}});
}

HttpResponse Api::list_devices(const Auth& a) {
    json::array list;
    for (const Device& d : m_store.devices(a.user.id))
        list.push_back(device_json(d, a.device.id));
    return json_response(200, list);
}

HttpResponse Api::delete_device(const Auth& a, const std::string& id_text) {
    const auto id = parse_id(id_text);
    // A missing id, or a device of another user, gives the same 404.
    if (!id || !m_store.delete_device(a.user.id, *id))
        return error(404, "Устройство не найдено");
    m_hub.close(a.user.id, *id);
    return json_response(200, json::object{{"deleted", std::to_string(*id)}});
}

HttpResponse Api::rename_device(const HttpRequest& r, const Auth& a, const std::string& id_text) {
    // A bad body is reported before a bad id, and an empty name before a missing device.
    const auto body = parse_object(r.body);
    const auto id = parse_id(id_text);
    if (!body)
        return error(400, MSG_BAD_JSON);
    const std::string name = clean_text(trimmed(str(*body, "name")), MAX_NAME_BYTES);
    if (name.empty())
        return error(400, "Имя устройства не может быть пустым");
    if (!id || !m_store.rename_device(a.user.id, *id, name))
        return error(404, "Устройство не найдено");
    // Re-read after the rename so the reply shows the stored values.
    return json_response(200, device_json(*m_store.device(*id), a.device.id));
}

HttpResponse Api::create_pairing(const Auth& a) {
    // The token goes to the client once; the store keeps only its SHA-256 with an expiry.
    const std::string token = random_token(32);
    m_store.put_pairing(hex(sha256(token)), a.user.id,
                        now_seconds() + m_config.pairing_lifetime_seconds);
    return json_response(200, json::object{{"pair_token", token},
                                           {"expires_in", m_config.pairing_lifetime_seconds}});
}

HttpResponse Api::redeem_pairing(const HttpRequest& r) {
    // Failed redemptions are counted under their own "pair:" key in the login address limiter.
    const auto body = parse_object(r.body);
    if (!body)
        return error(400, MSG_BAD_JSON);
    const std::string address_key = "pair:" + client_address(r);
    if (m_login_by_address.blocked(address_key))
        return error(429, MSG_TOO_MANY);
    const auto user_id = m_store.take_pairing(hex(sha256(str(*body, "pair_token"))), now_seconds());
    const auto user = user_id ? m_store.user_by_id(*user_id) : std::nullopt;
    if (!user) {
        m_login_by_address.failed(address_key);
        return error(400, "Код привязки недействителен или устарел");
    }
    std::string platform = str(*body, "platform");
    // No key is offered, so the new device gets the account's existing key, if any, in the reply.
    return signed_in(*user, str(*body, "device_key"), str(*body, "device_name"),
                     platform.empty() ? "android" : platform, {});
}

HttpResponse Api::limits(const Auth& a) {
    // The only endpoint here that returns the account's key outside sign-in, apart from
    // upload_key.
    return json_response(200,
                         json::object{{"email", a.user.email},
                                      {"encryption_key", account_key_text(a.user)},
                                      {"image_quota_bytes", quota_of(a.user)},
                                      {"image_used_bytes", m_store.storage_used(a.user.id)},
                                      {"image_retention_hours", m_config.image_retention_hours},
                                      {"auto_evict_images", a.user.auto_evict_images},
                                      {"rich_clipboard_enabled", a.user.rich_clipboard_enabled},
                                      {"max_attachment_bytes", m_config.max_attachment_bytes}});
}

HttpResponse Api::upload_key(const HttpRequest& r, const Auth& a) {
    const auto body = parse_object(r.body);
    if (!body)
        return error(400, MSG_BAD_JSON);
    const std::string offered = str(*body, "encryption_key");
    if (!valid_key_text(offered))
        return error(400, "Некорректный ключ шифрования");
    // An account keeps its first key: a second device adopts it, never replaces it.
    return json_response(200, json::object{{"encryption_key", store_offered_key(a.user, offered)}});
}

HttpResponse Api::update_settings(const HttpRequest& r, const Auth& a) {
    // Every key must be known and boolean, and all are checked before anything is written.
    // Settings left out are passed as nullopt. An empty object still publishes an update.
    const auto body = parse_object(r.body);
    if (!body)
        return error(400, MSG_BAD_JSON);
    std::optional<bool> evict, rich;
    for (const auto& [key, value] : *body) {
        if (!value.is_bool())
            return error(400, MSG_BAD_JSON);
        if (key == "auto_evict_images")
            evict = value.as_bool();
        else if (key == "rich_clipboard_enabled")
            rich = value.as_bool();
        else
            return error(400, "Неизвестная настройка");
    }
    m_store.set_user_settings(a.user.id, evict, rich);
    m_hub.publish(a.user.id,
                  json::serialize(json::object{{"type", "account_updated"},
                                               {"source_device_id", std::to_string(a.device.id)}}));
    // Re-reads the user so the reply shows the new settings.
    return limits(Auth{*m_store.user_by_id(a.user.id), a.device});
}

HttpResponse Api::diagnostics(const HttpRequest& r, const Auth& a) {
    // The message must survive cleaning, up to 16 KiB. Platform and version are cut to 32 bytes,
    // and the per-account limit from config is passed to the store.
    const auto body = parse_object(r.body);
    if (!body)
        return error(400, MSG_BAD_JSON);
    const std::string message = clean_text(str(*body, "message"), 16 * 1024);
    if (message.empty())
        return error(400, MSG_BAD_JSON);
    m_store.add_diagnostic(a.user.id, a.device.id, clean_text(str(*body, "platform"), 32),
                           clean_text(str(*body, "app_version"), 32), message,
                           m_config.diagnostics_per_account);
    return json_response(200, json::object{{"stored", true}});
}

HttpResponse Api::post_text(const HttpRequest& r, const Auth& a) {
    // A text clip needs a Base64 payload decoding to at least 16 bytes and a nonce decoding to
    // exactly 12. An absent or non-integer encryption_version counts as 1, and an unknown category
    // becomes "other".
    const auto body = parse_object(r.body);
    if (!body)
        return error(400, MSG_BAD_JSON);
    Clip clip;
    clip.encrypted_payload = str(*body, "encrypted_payload");
    clip.encryption_nonce = str(*body, "encryption_nonce");
    const auto payload = base64_decode(clip.encrypted_payload);
    const auto nonce = base64_decode(clip.encryption_nonce);
    // Only ciphertext is taken: the service never holds a clip in the clear.
    if (clip.encrypted_payload.empty() || clip.encrypted_payload.size() > MAX_PAYLOAD_CHARS ||
        !payload || payload->size() < 16 || !nonce || nonce->size() != 12)
        return error(400, "Ожидается зашифрованный текст");
    const json::value* version = body->if_contains("encryption_version");
    clip.encryption_version =
        version && version->is_int64() ? static_cast<int>(version->as_int64()) : 1;
    static const char* const categories[] = {"code",  "email", "link",      "address_details",
                                             "phone", "name",  "long_text", "other"};
    const std::string category = str(*body, "category");
    clip.category =
        std::find(std::begin(categories), std::end(categories), category) != std::end(categories)
            ? category
            : "other";
    // A retry of a post whose answer was lost (the program resends the same
    // sealed text): answered with the clip stored the first time, announced once.
    if (auto stored =
            m_store.text_clip_sealed_as(a.user.id, clip.encryption_nonce, clip.encrypted_payload))
        return json_response(200, clip_event(*stored));
    // A text takes its stored ciphertext's room in the quota.
    clip.size_bytes =
        static_cast<std::int64_t>(clip.encrypted_payload.size() + clip.encryption_nonce.size());
    if (!make_room(a, clip.size_bytes))
        return error(413, MSG_QUOTA);
    clip.user_id = a.user.id;
    clip.kind = "text";
    clip.source_device_id = a.device.id;
    clip.source_device_name = a.device.name;
    clip.created_at = now_seconds();
    clip = m_store.add_clip(std::move(clip));
    const json::object event = clip_event(clip);
    m_hub.publish(a.user.id, json::serialize(event));
    return json_response(200, event);
}

bool Api::make_room(const Auth& a, std::int64_t needed) {
    // Loops until the new bytes fit. Without automatic eviction, or with no evictable images left,
    // it returns false. Each round deletes at most 16 images, stopping as soon as enough is freed,
    // and announces the deletions before checking again.
    for (;;) {
        const std::int64_t used = m_store.storage_used(a.user.id);
        // Text clips count toward `used` but are never evicted; only images make way.
        if (used + needed <= quota_of(a.user))
            return true;
        if (!a.user.auto_evict_images)
            return false;
        const auto victims = m_store.evictable_images(a.user.id, 16);
        if (victims.empty())
            return false;
        json::array ids;
        std::vector<Clip> gone;
        std::int64_t freed = 0;
        for (const Clip& c : victims) {
            if (used + needed - freed <= quota_of(a.user))
                break;
            if (auto removed = m_store.delete_clip(a.user.id, c.id)) {
                freed += removed->size_bytes;
                ids.push_back(json::value(std::to_string(removed->id)));
                gone.push_back(*removed);
            }
        }
        forget_blobs(gone);
        m_hub.publish(a.user.id, json::serialize(json::object{
                                     {"type", "clips_deleted"}, {"kind", "file"}, {"ids", ids}}));
    }
}

HttpResponse Api::post_upload(const HttpRequest& r, const Auth& a, bool attachment) {
    // FormError maps to statuses: TooLarge to 413, NoSpace to 507, WriteFailed to 500, and
    // anything else to 400.
    const auto boundary = multipart_boundary(r.content_type);
    if (!boundary || r.body_file.empty())
        return error(400, MSG_BAD_JSON);
    std::vector<FormPart> parts;
    const FormError parsed =
        parse_form(r.body_file, *boundary, m_files, m_config.max_attachment_bytes, parts);
    if (parsed == FormError::TooLarge)
        return error(413, MSG_TOO_LARGE);
    if (parsed == FormError::NoSpace)
        return error(507, MSG_NO_SPACE);
    if (parsed == FormError::WriteFailed)
        return error(500, "Внутренняя ошибка сервера");
    if (parsed != FormError::None)
        return error(400, "Некорректная форма загрузки");
    // Removes every part's temporary file on any return or exception. The committed file's path is
    // cleared first, so that file survives.
    struct Cleanup {
        std::vector<FormPart>& parts;
        ~Cleanup() {
            std::error_code ec;
            for (const FormPart& p : parts)
                if (!p.file.empty())
                    fs::remove(p.file, ec);
        }
    } cleanup{parts};

    const FormPart* file = nullptr;
    std::string category = "other";
    // The first "file" part with a filename is the upload; later file parts are only removed by
    // Cleanup. Any category but "screenshot" stays "other".
    for (FormPart& p : parts) {
        if (p.name == "file" && p.has_filename && !file)
            file = &p;
        else if (p.name == "category" && trimmed(p.value) == "screenshot")
            category = "screenshot";
    }
    if (!file)
        return error(400, "В запросе нет файла");

    std::string original = clean_text(final_component(file->filename), MAX_NAME_BYTES);
    std::string suffix = safe_suffix(original);
    // For image clips the stored suffix is always an image suffix. Example: "notes.txt" is stored
    // with ".png"; attachments keep whatever safe_suffix gave.
    if (!attachment) {
        static const char* const images[] = {".png", ".jpg", ".jpeg", ".gif", ".webp"};
        if (std::find(std::begin(images), std::end(images), suffix) == std::end(images))
            suffix = ".png";
    }
    // The quota is checked on the real size only after parsing, since the head gave only an
    // estimate.
    if (!make_room(a, file->size))
        return error(413, MSG_QUOTA);

    Clip clip;
    clip.user_id = a.user.id;
    clip.kind = attachment ? "attachment" : "file";
    clip.source_device_id = a.device.id;
    clip.source_device_name = a.device.name;
    clip.category = attachment ? "other" : category;
    // The stored name is random, 32 hex characters plus the suffix. The client's name is kept only
    // for display, and the name itself when empty.
    clip.file_name = hex(random_bytes(16)) + suffix;
    clip.original_name = original.empty() ? clip.file_name : original;
    clip.size_bytes = file->size;
    clip.blob = file->sha256_hex;
    clip.created_at = now_seconds();
    try {
        // The callback moves the part's file into the store under its hash. Clearing the path
        // keeps Cleanup from deleting it.
        clip = m_store.add_file_clip(clip, [&] {
            m_files.commit(file->file, file->sha256_hex);
            const_cast<FormPart&>(*file).file.clear(); // moved into the file store
        });
    } catch (...) {
        // Contents placed for a clip that was never stored go unless shared.
        forget_blobs({clip});
        throw;
    }
    metrics().add_upload_bytes(file->size);
    const json::object event = clip_event(clip);
    m_hub.publish(a.user.id, json::serialize(event));
    return json_response(200, event);
}

HttpResponse Api::list_clips(const HttpRequest& r, const Auth& a) {
    // A missing parameter reads as "".
    auto get = [&](const char* key) {
        auto it = r.query.find(key);
        return it == r.query.end() ? std::string() : it->second;
    };
    const std::string kind = get("kind");
    if (!kind.empty() && kind != "text" && kind != "file" && kind != "attachment")
        return error(400, "Неизвестный вид записей");
    // offset and limit are non-negative decimals, 0 and 24 when absent. Example: limit=500 is
    // served as 100, and limit=-1 gives 400.
    auto number = [](const std::string& text,
                     std::int64_t fallback) -> std::optional<std::int64_t> {
        if (text.empty())
            return fallback;
        std::int64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size() || value < 0)
            return std::nullopt;
        return value;
    };
    const auto offset = number(get("offset"), 0);
    const auto limit = number(get("limit"), 24);
    if (!offset || !limit)
        return error(400, MSG_BAD_JSON);
    json::array list;
    for (const Clip& c : m_store.clips(a.user.id, kind, *offset, std::min(*limit, MAX_PAGE)))
        list.push_back(clip_event(c));
    return json_response(200, list);
}

void Api::forget_blobs(const std::vector<Clip>& clips) {
    // Text clips have no blob and are skipped. For the others the store gets a callback that
    // removes the file.
    for (const Clip& c : clips)
        if (!c.blob.empty())
            m_store.forget_blob(c.blob, [&] { m_files.remove(c.blob); });
}

HttpResponse Api::delete_clips(const HttpRequest& r, const Auth& a) {
    auto it = r.query.find("kind");
    std::string kind = it == r.query.end() ? std::string() : it->second;
    // "image" is accepted as another name for "file". An empty kind deletes clips of every kind.
    if (kind == "image")
        kind = "file";
    if (!kind.empty() && kind != "text" && kind != "file" && kind != "attachment")
        return error(400, "Неизвестный вид записей");
    const auto gone = with_room(m_files, [&] { return m_store.delete_clips(a.user.id, kind); });
    forget_blobs(gone);
    // Restores the reserve that with_room may have given up on a full disk.
    m_files.keep_reserve();
    json::array ids;
    for (const Clip& c : gone)
        ids.push_back(json::value(std::to_string(c.id)));
    // Nothing is published when nothing was deleted.
    if (!gone.empty())
        m_hub.publish(a.user.id, json::serialize(json::object{
                                     {"type", "clips_deleted"},
                                     {"kind", kind},
                                     {"ids", ids},
                                     {"source_device_id", std::to_string(a.device.id)}}));
    return json_response(
        200, json::object{{"deleted", static_cast<std::int64_t>(gone.size())}, {"ids", ids}});
}

HttpResponse Api::delete_clip(const Auth& a, const std::string& id_text) {
    const auto id = parse_id(id_text);
    // A bad id never reaches the store, and it gets the same 404 as a missing clip.
    const auto gone =
        id ? with_room(m_files, [&] { return m_store.delete_clip(a.user.id, *id); }) : std::nullopt;
    if (!gone)
        return error(404, "Запись не найдена");
    forget_blobs({*gone});
    m_files.keep_reserve();
    m_hub.publish(a.user.id,
                  json::serialize(json::object{{"type", "clip_deleted"},
                                               {"id", std::to_string(gone->id)},
                                               {"kind", gone->kind},
                                               {"source_device_id", std::to_string(a.device.id)}}));
    return json_response(200, json::object{{"deleted", std::to_string(gone->id)}});
}

HttpResponse Api::set_favorite(const HttpRequest& r, const Auth& a, const std::string& id_text) {
    const auto body = parse_object(r.body);
    if (!body)
        return error(400, MSG_BAD_JSON);
    const json::value* favorite = body->if_contains("favorite");
    // The body must carry "favorite" as a boolean. A missing hotkey becomes "", cleaned to at most
    // 64 bytes.
    if (!favorite || !favorite->is_bool())
        return error(400, MSG_BAD_JSON);
    const std::string hotkey = clean_text(str(*body, "hotkey"), 64);
    const auto id = parse_id(id_text);
    const auto clip =
        id ? m_store.set_favorite(a.user.id, *id, favorite->as_bool(), hotkey) : std::nullopt;
    if (!clip)
        return error(404, "Запись не найдена");
    // No "kind" here: a client that reads only clip events must not take
    // this for a new clip.
    m_hub.publish(a.user.id,
                  json::serialize(json::object{{"type", "favorite_updated"},
                                               {"id", std::to_string(clip->id)},
                                               {"is_favorite", clip->is_favorite},
                                               {"favorite_hotkey", clip->favorite_hotkey},
                                               {"source_device_id", std::to_string(a.device.id)}}));
    return json_response(200, clip_event(*clip));
}

HttpResponse Api::download(const Auth& a, const std::string& name) {
    // Looks up by the random stored name, so a user can only fetch their own clips.
    const auto clip = m_store.clip_by_file(a.user.id, name);
    if (!clip || clip->blob.empty())
        return error(404, "Файл не найден");
    HttpResponse r;
    r.file = m_files.path_of(clip->blob);
    r.content_type = content_type_for(clip->file_name);
    std::error_code ec;
    // A clip whose content is missing from disk gets the same 404 as an unknown name.
    if (!fs::exists(r.file, ec))
        return error(404, "Файл не найден");
    return r;
}

HttpResponse Api::export_account(const Auth& a) {
    const fs::path temp = m_files.temp_path();
    // The archive is written to a temporary file and sent from there.
    ZipWriter zip(temp);
    // A history is read and written a few clips at a time (a text may be
    // 0.9 MB), never held whole; the files named on the way follow it.
    constexpr std::int64_t PAGE = 16;
    std::vector<std::pair<std::string, std::string>> files; // entry name, content address
    zip.begin_entry("clips.json");
    zip.append("[");
    // Pages are fetched below the last id of the previous page, starting from the top of the id
    // range. Example: 40 clips come in pages of 16, 16 and 8. With 32 clips a third, empty page
    // ends the loop.
    std::int64_t before = std::numeric_limits<std::int64_t>::max();
    for (bool first = true;;) {
        const auto page = m_store.clips_before(a.user.id, before, PAGE);
        for (const Clip& c : page) {
            zip.append(first ? "" : ",");
            first = false;
            zip.append(json::serialize(clip_event(c)));
            if (!c.blob.empty())
                files.emplace_back("files/" + c.file_name, c.blob);
        }
        if (static_cast<std::int64_t>(page.size()) < PAGE)
            break;
        before = page.back().id;
    }
    zip.append("]");
    zip.end_entry();
    // Files are added only after clips.json is closed, since entries are written one after
    // another. The list holds only names and addresses, never contents.
    for (const auto& [name, blob] : files)
        zip.add_file(name, m_files.path_of(blob));
    json::array devices;
    for (const Device& d : m_store.devices(a.user.id))
        devices.push_back(device_json(d, a.device.id));
    zip.add_bytes("devices.json", json::serialize(devices));
    zip.add_bytes("account.json",
                  json::serialize(json::object{{"email", a.user.email},
                                               {"created_at", iso_utc(a.user.created_at)},
                                               {"exported_at", iso_utc(now_seconds())}}));
    // On failure the partial archive is removed here. On success the caller removes it after
    // sending, through remove_file_after.
    if (!zip.finish()) {
        std::error_code ec;
        fs::remove(temp, ec);
        return error(500, "Не удалось собрать архив");
    }
    HttpResponse r;
    r.content_type = "application/zip";
    r.file = temp;
    r.remove_file_after = true;
    return r;
}

} // namespace qs
