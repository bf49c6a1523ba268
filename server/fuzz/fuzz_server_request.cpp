// Raw HTTP requests to the server, read as the server reads them and handed
// to its handlers, signed in as one account. "Bearer T" in a request stands
// for that account's real token. The sign-in and password endpoints are read
// but not handled: each of them hashes a password, which would slow the run a
// thousandfold; their JSON goes through the same readers as the rest.
#include "api.h"
#include "fuzz_check.h"
#include "http_head.h"
#include "sqlite_store.h"

#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;

namespace {

// A mailer that sends nothing and keeps the code it was handed, so the constructor can finish a
// registration by reading the code back instead of receiving mail.
class QuietMailer : public qs::Mailer {
public:
    void send_code(const std::string&, const std::string&, const std::string& code) override {
        last_code = code;
    }
    // Overwritten by each send_code; it is read only right after the register call in the
    // constructor.
    std::string last_code;
};

// Built once per process. Api is declared after the store, hub and mailer it holds references to,
// so it is destroyed before them. `token` is the account's current token, swapped in for "Bearer
// T" in every input. `runs` counts inputs.
struct Server {
    fs::path data;
    std::unique_ptr<qs::SqliteStore> store;
    qs::Hub hub;
    QuietMailer mailer;
    std::unique_ptr<qs::Api> api;
    std::string token;
    long runs = 0;

    Server() {
        char folder[] = "/tmp/quillora-fuzz-server-XXXXXX";
        FUZZ_CHECK(mkdtemp(folder) != nullptr);
        data = folder;
        store = std::make_unique<qs::SqliteStore>((data / "quillora.db").string());
        qs::Config config;
        config.data_dir = data;
        config.max_attachment_bytes = 1024 * 1024;
        // A fixed 32-byte secret, so tokens issued in the constructor stay verifiable for the
        // whole run.
        api = std::make_unique<qs::Api>(config, *store, hub, mailer, std::string(32, 's'));
        const auto registered =
            call("POST", "/v1/auth/register",
                 R"({"email":"fuzz@example.com","password":"password123",)"
                 R"("device_name":"pc","device_key":"k","platform":"windows"})");
        // register_account answers 202 only after it has stored a code and handed it to the
        // mailer, so last_code is set after this.
        FUZZ_CHECK(registered.status == 202);
        const auto verified =
            call("POST", "/v1/auth/register/verify",
                 R"({"email":"fuzz@example.com","code":")" + mailer.last_code + "\"}");
        FUZZ_CHECK(verified.status == 200 || verified.status == 201);
        take_token(verified);
    }
    ~Server() {
        std::error_code ec;
        fs::remove_all(data, ec);
    }

    // Builds a request the way the server does: split_target fills the path and query. The content
    // type is always JSON, and the token is added only when signed_in is true.
    qs::HttpResponse call(const std::string& method, const std::string& target,
                          const std::string& body = {}, bool signed_in = false) {
        qs::HttpRequest request;
        if (signed_in)
            request.authorization = "Bearer " + token;
        request.method = method;
        qs::split_target(target, request);
        request.body = body;
        request.content_type = "application/json";
        request.remote_address = "127.0.0.1";
        return api->handle(request);
    }

    void take_token(const qs::HttpResponse& response) {
        // Throws if the body is not a JSON object or has no "token", which ends the run at
        // start-up rather than fuzzing without an account.
        const auto reply = boost::json::parse(response.body).as_object();
        token = std::string(reply.at("token").as_string());
    }

    // The fuzzed request may have signed the device out or deleted it.
    void sign_in_again() {
        // A token fails here once its device is gone or its generation no longer matches, for
        // example after logout-all or a device deletion.
        if (api->authorize_token(token))
            return;
        const auto reply = call("POST", "/v1/auth/login",
                                R"({"email":"fuzz@example.com","password":"password123",)"
                                R"("device_name":"pc","device_key":"k","platform":"windows"})");
        FUZZ_CHECK(reply.status == 200 || reply.status == 201);
        take_token(reply);
    }
};

Server* server = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    server = new Server();
    // The destructor removes the temporary data folder when the process exits.
    std::atexit([] { delete server; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    http::request_parser<http::string_body> parser;
    // Eager parsing reads the body in the same put as the header.
    parser.eager(true);
    parser.header_limit(16 * 1024);
    parser.body_limit(1024 * 1024);
    beast::error_code ec;
    parser.put(boost::asio::buffer(data, size), ec);
    // need_more only means the input stopped early. A complete header with a short body is still
    // handled, so truncated bodies reach the handlers too.
    if (ec && ec != http::error::need_more)
        return 0;
    if (!parser.is_header_done())
        return 0;
    const auto& message = parser.get();

    qs::HttpRequest request = qs::request_from_head(message, parser.content_length(), "127.0.0.1");
    if (request.authorization == "Bearer T")
        request.authorization = "Bearer " + server->token;
    // Skips every /v1/auth/ path except logout-all, which hashes nothing.
    if (request.path.rfind("/v1/auth/", 0) == 0 && request.path != "/v1/auth/logout-all")
        return 0;

    qs::HttpResponse response;
    // Uploads take the server's two steps. admit_upload judges the head alone. Only then is the
    // body written to a temporary file of the file store, handled, and removed.
    if (qs::Api::is_upload(request.method, request.path)) {
        if (auto refusal = server->api->admit_upload(request)) {
            response = *refusal;
        } else {
            request.body_file = server->api->files().temp_path();
            std::ofstream(request.body_file, std::ios::binary) << message.body();
            response = server->api->handle(request);
            std::error_code removed;
            fs::remove(request.body_file, removed);
        }
    } else {
        request.body = message.body();
        response = server->api->handle(request);
    }
    FUZZ_CHECK(response.status >= 200 && response.status <= 599);
    // Every answer but a file download is JSON.
    if (response.file.empty() && response.content_type == "application/json") {
        boost::system::error_code json_error;
        boost::json::parse(response.body, json_error);
        FUZZ_CHECK(!json_error);
    }
    // The export archive is marked for removal after sending; without this, archives would pile up
    // in the data folder.
    if (response.remove_file_after) {
        std::error_code removed;
        fs::remove(response.file, removed);
    }

    server->sign_in_again();
    // Keeps the database small over a long run.
    if (++server->runs % 512 == 0)
        server->call("DELETE", "/v1/clips", {}, true);
    return 0;
}
