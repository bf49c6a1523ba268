/*
 * Parses the command line, with a configuration file's arguments placed ahead of it, and then
 * either runs one admin command against the store or starts the server. For serving it prepares an
 * owner-only data folder, opens the embedded SQLite store or a PostgreSQL pool, loads the secret,
 * and wires a Hub, a NotifyBridge relay when the store is PostgreSQL, a mailer and the Api before
 * handing them to run_server. Exit codes are 0 on success, 1 when a step fails and 2 for bad usage
 * or options.
 */
#include "admin_accounts.h"
#include "api.h"
#include "config_file.h"
#include "crypto.h"
#include "notify_bridge.h"
#include "pg_store.h"
#include "server.h"
#include "smtp_mailer.h"
#include "sqlite_store.h"
#include "tokens.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const USAGE =
    "usage:\n"
    "  quillora-server [--config FILE] [--data DIR]\n"
    "                  [--database postgresql://USER@HOST:PORT/NAME]\n"
    "                  [--listen HOST:PORT] [--tls-cert FILE --tls-key FILE]\n"
    "                  [--threads N] [--quota-bytes N] [--token-lifetime SECONDS]\n"
    "                  [--mail-config FILE] [--max-sockets-per-account N] [--[no-]access-log]\n"
    "                  [--metrics-token TOKEN] [--trusted-proxy ADDRESS[,ADDRESS...]]\n"
    "                  [--max-connections N] [--max-connections-per-address N]\n"
    "                  [--header-timeout SECONDS] [--body-timeout SECONDS] [--body-min-rate "
    "BYTES]\n"
    "                  [--web-root DIR]\n"
    "  quillora-server admin [--config FILE] [--data DIR] [--database URL] create-user EMAIL "
    "PASSWORD\n"
    "  quillora-server admin [--config FILE] [--data DIR] [--database URL] create-users FILE\n"
    "  quillora-server admin [--config FILE] [--data DIR] [--database URL] list-users\n"
    "  quillora-server admin [--config FILE] [--data DIR] [--database URL] reset-password EMAIL "
    "PASSWORD\n"
    "  quillora-server admin [--config FILE] [--data DIR] [--database URL] backup FILE\n";

// An empty XDG_DATA_HOME or HOME counts as unset; with neither, the folder is relative to the
// working directory.
fs::path default_data_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return fs::path(xdg) / "quillora-server";
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / ".local" / "share" / "quillora-server";
    return fs::path("quillora-server-data");
}

// The data folder holds the secret and every account: owner only.
bool prepare_data_dir(const fs::path& dir) {
    std::error_code ec;
    // Failure is judged by the is_directory check below rather than by ec, so a folder that
    // already exists passes.
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir)) {
        std::cerr << "cannot create the data folder " << dir << std::endl;
        return false;
    }
    ::chmod(dir.c_str(), 0700);
    return true;
}

// The embedded store in the data folder, or the PostgreSQL database named by
// --database. Throws when it cannot be opened.
std::unique_ptr<qs::Store> open_store(const std::string& database, const fs::path& data,
                                      std::size_t connections) {
    // An empty --database selects the file quillora.db inside the data folder; connections only
    // sizes the PostgreSQL pool.
    if (database.empty())
        return std::make_unique<qs::SqliteStore>((data / "quillora.db").string());
    if (!qs::is_postgresql_url(database))
        throw std::runtime_error("--database takes a postgresql://USER@HOST:PORT/NAME address");
    return std::make_unique<qs::PgStore>(database, connections);
}

// args holds the words left after the options, such as create-user, an e-mail and a password; an
// unknown command or a wrong word count gives the usage text and 2, a failed command 1.
int admin(const fs::path& data, const std::string& database, const std::vector<std::string>& args) {
    if (args.empty()) {
        std::cerr << USAGE;
        return 2;
    }
    if (!prepare_data_dir(data))
        return 1;
    const auto opened = open_store(database, data, 1);
    qs::Store& store = *opened;
    const std::string& command = args[0];
    if (command == "create-user" && args.size() == 3) {
        // account_refusal gives a non-empty reason when the e-mail or password is not accepted.
        if (const std::string why = qs::account_refusal(args[1], args[2]); !why.empty()) {
            std::cerr << why << std::endl;
            return 1;
        }
        const auto id = store.create_user(args[1], qs::hash_password(args[2]), 0);
        // An empty result is reported as an e-mail already in use.
        if (!id) {
            std::cerr << "an account with this e-mail exists" << std::endl;
            return 1;
        }
        std::cout << "created user " << *id << " " << args[1] << std::endl;
        return 0;
    }
    if (command == "create-users" && args.size() == 2)
        return qs::create_users_from_file(store, args[1], std::thread::hardware_concurrency(),
                                          std::cout, std::cerr);
    if (command == "list-users" && args.size() == 1) {
        for (const qs::User& u : store.users())
            std::cout << u.id << "\t" << u.email << "\t" << qs::iso_utc(u.created_at) << "\t"
                      << store.devices(u.id).size() << " devices\t" << store.storage_used(u.id)
                      << " bytes" << std::endl;
        return 0;
    }
    if (command == "reset-password" && args.size() == 3) {
        const auto user = store.user_by_email(args[1]);
        if (!user) {
            std::cerr << "no such account" << std::endl;
            return 1;
        }
        // size() counts bytes, so a password of multi-byte characters reaches 8 with fewer
        // characters.
        if (args[2].size() < 8) {
            std::cerr << "the password needs at least 8 characters" << std::endl;
            return 1;
        }
        store.set_password(user->id, qs::hash_password(args[2]));
        store.revoke_all_devices(user->id);
        // Running servers on the same database close the account's sockets at
        // once; the embedded store's server finds out on its next check.
        if (auto* pg = dynamic_cast<qs::PgStore*>(&store))
            qs::NotifyBridge::announce_close(*pg, user->id, 0);
        std::cout << "password changed; every device of " << args[1] << " is signed out"
                  << std::endl;
        return 0;
    }
    if (command == "backup" && args.size() == 2) {
        std::error_code ec;
        // Refuses to overwrite an existing file; an error from exists counts as not existing.
        if (fs::exists(args[1], ec)) {
            std::cerr << args[1] << " exists" << std::endl;
            return 1;
        }
        std::string error;
        if (!store.backup(args[1], &error)) {
            std::cerr << "backup failed: " << error << std::endl;
            return 1;
        }
        ::chmod(args[1].c_str(), 0600);
        std::cout << "store copied to " << args[1] << " (uploaded files stay in "
                  << (data / "files") << ")" << std::endl;
        return 0;
    }
    std::cerr << USAGE;
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    ::umask(077); // accounts, keys and uploads are the owner's alone
    std::vector<std::string> args(argv + 1, argv + argc);
    // admin must be the first word; removing it lets both modes share the option loop below.
    bool admin_mode = !args.empty() && args[0] == "admin";
    if (admin_mode)
        args.erase(args.begin());
    // The file's settings come first, so that the command line overrides them.
    if (auto at = std::find(args.begin(), args.end(), "--config"); at != args.end()) {
        if (at + 1 == args.end()) {
            std::cerr << USAGE;
            return 2;
        }
        const fs::path file = *(at + 1);
        // Only the first --config is taken out; a second one reaches the loop below and fails as
        // unknown.
        args.erase(at, at + 2);
        std::string error;
        const auto from_file = qs::read_config_file(file, admin_mode, &error);
        if (!from_file) {
            std::cerr << "quillora-server: " << error << std::endl;
            return 2;
        }
        // The file's words go through the same loop, so a file option unknown in the current mode
        // fails with the usage text.
        args.insert(args.begin(), from_file->begin(), from_file->end());
    }

    fs::path data = default_data_dir();
    qs::ServerOptions options;
    qs::Config config;
    std::vector<std::string> rest;
    std::string mail_config;
    std::string database;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Consumes the next word and advances i; an option given last with no value makes this
        // return null, so its branch fails and the word falls through to the usage error.
        auto value = [&]() -> const std::string* {
            return i + 1 < args.size() ? &args[++i] : nullptr;
        };
        const std::string* v = nullptr;
        if (a == "--help" || a == "-h") {
            std::cout << USAGE;
            return 0;
        } else if (a == "--data" && (v = value())) {
            data = *v;
        } else if (a == "--database" && (v = value())) {
            database = *v;
        } else if (!admin_mode && a == "--listen" && (v = value())) {
            // rfind keeps an IPv6 address whole: [::1]:8443 gives host [::1], stripped of its
            // brackets to ::1, and port 8443.
            const auto colon = v->rfind(':');
            if (colon == std::string::npos) {
                std::cerr << "--listen needs HOST:PORT" << std::endl;
                return 2;
            }
            options.host = v->substr(0, colon);
            if (options.host.size() > 1 && options.host.front() == '[')
                options.host = options.host.substr(1, options.host.size() - 2);
            try {
                // A non-numeric port makes stoi throw and ends in the same error as one outside
                // 0..65535.
                const int port = std::stoi(v->substr(colon + 1));
                if (port < 0 || port > 65535)
                    throw std::out_of_range("port");
                options.port = static_cast<unsigned short>(port);
            } catch (const std::exception&) {
                std::cerr << "bad port in --listen" << std::endl;
                return 2;
            }
        } else if (!admin_mode && a == "--tls-cert" && (v = value())) {
            options.tls_cert = *v;
        } else if (!admin_mode && a == "--tls-key" && (v = value())) {
            options.tls_key = *v;
        } else if (!admin_mode && a == "--threads" && (v = value())) {
            // atoi gives 0 for text that is not a number, so the floor of 1 turns a bad value into
            // one thread.
            options.threads = std::max(1, std::atoi(v->c_str()));
        } else if (!admin_mode && a == "--max-sockets-per-account" && (v = value())) {
            options.max_sockets_per_account =
                static_cast<std::size_t>(std::max(1LL, std::atoll(v->c_str())));
        } else if (!admin_mode && a == "--max-connections" && (v = value())) {
            options.max_connections =
                static_cast<std::size_t>(std::max(1LL, std::atoll(v->c_str())));
        } else if (!admin_mode && a == "--max-connections-per-address" && (v = value())) {
            // Unlike the other limits the floor here is 0, so an explicit 0 reaches ServerOptions
            // unchanged.
            options.max_connections_per_address =
                static_cast<std::size_t>(std::max(0LL, std::atoll(v->c_str())));
        } else if (!admin_mode && a == "--header-timeout" && (v = value())) {
            options.header_timeout_seconds = std::max(1, std::atoi(v->c_str()));
        } else if (!admin_mode && a == "--body-timeout" && (v = value())) {
            options.body_timeout_seconds = std::max(1, std::atoi(v->c_str()));
        } else if (!admin_mode && a == "--body-min-rate" && (v = value())) {
            options.body_min_rate = static_cast<std::size_t>(std::max(1LL, std::atoll(v->c_str())));
        } else if (!admin_mode && a == "--metrics-token" && (v = value())) {
            config.metrics_token = *v;
        } else if (!admin_mode && a == "--trusted-proxy" && (v = value())) {
            config.trusted_proxies.clear(); // the command line's list replaces the file's
            for (std::size_t at = 0; at <= v->size();) {
                const auto comma = std::min(v->find(',', at), v->size());
                std::string address = v->substr(at, comma - at);
                std::erase(address, ' ');
                if (!address.empty())
                    config.trusted_proxies.push_back(address);
                at = comma + 1;
            }
        } else if (!admin_mode && a == "--no-access-log") {
            options.access_log = false;
        } else if (!admin_mode && a == "--access-log") {
            options.access_log = true; // over a configuration file's no-access-log
        } else if (!admin_mode && a == "--mail-config" && (v = value())) {
            mail_config = *v;
        } else if (!admin_mode && a == "--token-lifetime" && (v = value())) {
            // atoll gives 0 for a bad value, which the floor raises to one second.
            config.token_lifetime_seconds = std::max<long long>(1, std::atoll(v->c_str()));
        } else if (!admin_mode && a == "--web-root" && (v = value())) {
            config.web_root = *v;
        } else if (!admin_mode && a == "--quota-bytes" && (v = value())) {
            config.quota_bytes = std::max<long long>(1, std::atoll(v->c_str()));
        } else if (admin_mode && a.rfind("--", 0) != 0) {
            rest.push_back(a);
        } else {
            std::cerr << USAGE;
            return 2;
        }
    }

    try {
        // Admin returns before the serving checks below; the serving options are already refused
        // in admin mode by the loop.
        if (admin_mode)
            return admin(data, database, rest);
        // The certificate and key must be given both or neither.
        if (options.tls_cert.empty() != options.tls_key.empty()) {
            std::cerr << "--tls-cert and --tls-key go together" << std::endl;
            return 2;
        }
        if (!config.web_root.empty() && !fs::is_directory(config.web_root)) {
            std::cerr << "--web-root: no folder " << config.web_root << std::endl;
            return 2;
        }
        if (!prepare_data_dir(data))
            return 1;
        config.data_dir = data;
        const auto store =
            open_store(database, data, static_cast<std::size_t>(options.threads) + 4);
        const std::string secret = qs::load_or_create_secret(data);
        qs::Hub hub;
        // Several processes on one database hear each other's events.
        std::unique_ptr<qs::NotifyBridge> bridge;
        if (auto* pg = dynamic_cast<qs::PgStore*>(store.get())) {
            bridge = std::make_unique<qs::NotifyBridge>(*pg, hub);
            hub.set_relay(bridge.get());
            bridge->start();
        }
        std::unique_ptr<qs::Mailer> mailer;
        // Without --mail-config, mail goes to a LogMailer.
        if (mail_config.empty()) {
            mailer = std::make_unique<qs::LogMailer>();
        } else {
            std::string error;
            auto smtp = qs::read_mail_config(mail_config, &error);
            // A mail configuration that cannot be read stops startup with exit code 2, like a bad
            // option.
            if (!smtp) {
                std::cerr << "quillora-server: " << error << std::endl;
                return 2;
            }
            mailer = std::make_unique<qs::SmtpMailer>(std::move(*smtp));
        }
        qs::Api api(config, *store, hub, *mailer, secret);
        // Sweeps every 5 seconds; within that the hub asks the store once a minute.
        hub.start_sweeping(std::chrono::seconds(5));
        std::cerr << "data folder: " << fs::absolute(data).string() << std::endl;
        // run_server's result becomes the exit code; the api, mailer, bridge, hub and store are
        // destroyed after it returns.
        return qs::run_server(api, hub, options);
    } catch (const std::exception& e) {
        // Any exception from opening the store, starting the bridge or serving ends the process
        // with exit code 1.
        std::cerr << "quillora-server: " << e.what() << std::endl;
        return 1;
    }
}
