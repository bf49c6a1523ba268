#pragma once

#include "file_store.h"
#include "hub.h"
#include "store.h"
#include "tokens.h"
#include "web_files.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qs {

struct Config {
    std::filesystem::path data_dir;
    std::int64_t quota_bytes = 1024LL * 1024 * 1024;
    std::int64_t max_attachment_bytes = 104857600; // 100 MiB, the program's own limit
    std::int64_t max_json_bytes = 1024 * 1024;
    std::int64_t token_lifetime_seconds = 365LL * 24 * 3600;
    std::int64_t code_lifetime_seconds = 15 * 60;
    std::int64_t pairing_lifetime_seconds = 300;
    int image_retention_hours = 0; // 0: kept until deleted
    int diagnostics_per_account = 200;
    // When set, /metrics answers only "Authorization: Bearer <token>".
    std::string metrics_token;
    // Peers (a reverse proxy) whose X-Forwarded-For names the client: its
    // address is what the attempt limits count.
    std::vector<std::string> trusted_proxies;
    // The browser client's files come from here instead of the copy built in.
    std::filesystem::path web_root;
};

// Where verification and reset codes go. The default writes them to the log.
class Mailer {
public:
    virtual ~Mailer() = default;
    virtual void send_code(const std::string& email, const std::string& purpose,
                           const std::string& code) = 0;
};

class LogMailer : public Mailer {
public:
    void send_code(const std::string& email, const std::string& purpose,
                   const std::string& code) override;
};

// A request as the handlers see it: the body is either small JSON in `body`
// or an upload already streamed to `body_file`.
struct HttpRequest {
    std::string method;
    std::string path;     // percent-decoded, without the query
    std::string raw_path; // the same as sent
    std::map<std::string, std::string> query;
    std::string authorization;
    std::string content_type;
    std::int64_t content_length = -1; // -1 when not given
    std::string body;
    std::filesystem::path body_file;
    std::string remote_address;
    std::string forwarded_for; // the X-Forwarded-For header, read only from trusted proxies
    std::string if_none_match;
};

struct HttpResponse {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::filesystem::path file; // sent from disk instead of `body` when set
    bool remove_file_after = false;
    // Sent after the usual ones, replacing any of the same name.
    std::vector<std::pair<std::string, std::string>> headers;
};

// Counts failures per key in a sliding window.
class AttemptLimiter {
public:
    AttemptLimiter(int max_failures, std::chrono::seconds window)
        : m_max(max_failures), m_window(window) {}
    bool blocked(const std::string& key);
    void failed(const std::string& key);
    void reset(const std::string& key);

private:
    void prune(std::deque<std::chrono::steady_clock::time_point>& q);
    int m_max;
    std::chrono::seconds m_window;
    std::mutex m_mutex;
    std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> m_failures;
};

struct Auth {
    User user;
    Device device;
    std::int64_t token_expires_at = 0;
    // What a socket opened with this token may last for.
    SocketGrant grant() const { return {user.id, device.id, device.generation, token_expires_at}; }
};

// The handlers of every resource. Thread-safe.
class Api {
public:
    Api(Config config, Store& store, Hub& hub, Mailer& mailer, const std::string& secret);

    // Whether the body of this request is an upload to stream to disk.
    static bool is_upload(const std::string& method, const std::string& path);
    // Whether the request hashes a password, makes a preview or builds an
    // archive: work that is run apart from the quick requests.
    static bool is_heavy(const std::string& method, const std::string& path);
    // Checked before an upload's body is read: a refusal, or nullopt to go on.
    std::optional<HttpResponse> admit_upload(const HttpRequest& head);
    std::int64_t upload_body_limit() const;
    std::int64_t json_body_limit() const { return m_config.max_json_bytes; }

    HttpResponse handle(const HttpRequest& request);

    // The socket's token check: the device's account, or nullopt (401).
    std::optional<Auth> authorize_token(const std::string& token);

    const FileStore& files() const { return m_files; }

private:
    std::optional<Auth> authorize(const HttpRequest& request);
    // The client's address: the peer's, or behind a trusted proxy the one it forwarded.
    std::string client_address(const HttpRequest& request) const;
    // Counts a code about to be sent to `email`; a refusal (429) when it is
    // one too many or guessing has locked the address.
    std::optional<HttpResponse> admit_code_request(const std::string& email);
    // Checks a mailed code and takes it when it is right (into `out`); the
    // refusal otherwise: a wrong or expired code, or too many guesses.
    std::optional<HttpResponse> check_code(const HttpRequest& r, const std::string& email,
                                           const std::string& purpose, const std::string& code,
                                           PendingCode& out);

    // For load balancers: 200 "ok" while the store answers, else 503.
    HttpResponse health();
    HttpResponse metrics_page(const HttpRequest& r);

    HttpResponse login(const HttpRequest& r);
    HttpResponse register_account(const HttpRequest& r);
    HttpResponse verify_registration(const HttpRequest& r);
    HttpResponse change_password(const HttpRequest& r, const Auth& a);
    HttpResponse request_reset(const HttpRequest& r);
    HttpResponse confirm_reset(const HttpRequest& r);
    HttpResponse logout_all(const Auth& a);
    HttpResponse list_devices(const Auth& a);
    HttpResponse delete_device(const Auth& a, const std::string& id);
    HttpResponse rename_device(const HttpRequest& r, const Auth& a, const std::string& id);
    HttpResponse create_pairing(const Auth& a);
    HttpResponse redeem_pairing(const HttpRequest& r);
    HttpResponse limits(const Auth& a);
    HttpResponse upload_key(const HttpRequest& r, const Auth& a);
    HttpResponse update_settings(const HttpRequest& r, const Auth& a);
    HttpResponse diagnostics(const HttpRequest& r, const Auth& a);
    HttpResponse export_account(const Auth& a);
    HttpResponse post_text(const HttpRequest& r, const Auth& a);
    HttpResponse post_upload(const HttpRequest& r, const Auth& a, bool attachment);
    HttpResponse list_clips(const HttpRequest& r, const Auth& a);
    HttpResponse delete_clips(const HttpRequest& r, const Auth& a);
    HttpResponse delete_clip(const Auth& a, const std::string& id);
    HttpResponse set_favorite(const HttpRequest& r, const Auth& a, const std::string& id);
    HttpResponse download(const Auth& a, const std::string& name);

    // The reply of every successful sign-in: a new token for the device.
    HttpResponse signed_in(const User& user, const std::string& device_key,
                           const std::string& device_name, const std::string& platform,
                           const std::string& offered_key);
    std::string account_key_text(const User& user);
    // The account's own quota, or the server's when it has none.
    std::int64_t quota_of(const User& user) const;
    std::string store_offered_key(const User& user, const std::string& key_text);
    void forget_blobs(const std::vector<Clip>& clips);
    bool make_room(const Auth& a, std::int64_t needed);

    Config m_config;
    Store& m_store;
    Hub& m_hub;
    Mailer& m_mailer;
    FileStore m_files;
    WebFiles m_web;
    TokenSigner m_tokens;
    std::string m_key_sealing;
    std::string m_dummy_hash;
    // Per account and address together: a stranger's wrong passwords lock
    // out his own address, never the owner's.
    AttemptLimiter m_login_by_pair{10, std::chrono::minutes(15)};
    AttemptLimiter m_login_by_address{50, std::chrono::minutes(15)};
    AttemptLimiter m_codes_by_address{20, std::chrono::minutes(60)};
    AttemptLimiter m_code_guesses_by_address{30, std::chrono::minutes(60)};
};

std::string percent_decode(std::string_view text, bool plus_is_space);

// A request target into the percent-decoded path and query of `out`.
void split_target(std::string_view target, HttpRequest& out);

} // namespace qs
