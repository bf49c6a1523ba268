/*
 * Creates accounts in bulk from a text list, one e-mail and password per line. Every line is split
 * and checked first, with duplicates found case-insensitively, and one bad line stops the run
 * before the store is touched. E-mails that already have an account are then set aside. The
 * remaining passwords are hashed by a pool of threads that take indexes from a shared atomic
 * counter, each writing only into its own AccountLine. Accounts are then created one by one on the
 * calling thread, and each failure is reported with its line number.
 */
#include "admin_accounts.h"

#include "crypto.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <exception>
#include <fstream>
#include <iomanip>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

namespace qs {

// The password limit counts bytes, not characters. For example, "a@b" with "12345678" passes, but
// "a b@c" is refused for its space.
std::string account_refusal(const std::string& email, const std::string& password) {
    if (email.find('@') == std::string::npos ||
        std::any_of(email.begin(), email.end(),
                    [](unsigned char c) { return c <= 0x20 || c == 0x7f; }))
        return "not an e-mail address: " + email;
    if (password.size() < 8)
        return "the password needs at least 8 characters";
    return {};
}

namespace {

// One accepted line. The worker threads fill `hash`, and any step may set `failure`, which is
// later reported against `number`.
struct AccountLine {
    int number = 0;
    std::string email;
    std::string password;
    std::string hash;
    std::string failure; // set when the line made no account
};

bool blank(unsigned char c) {
    // '\r' counts as blank so that lines from a file with CRLF endings lose it.
    return c == ' ' || c == '\t' || c == '\r';
}

// The e-mail is the first word; the password the rest of the line, so it may
// hold spaces, though none at either end.
AccountLine split_line(const std::string& text, int number) {
    AccountLine line;
    line.number = number;
    std::size_t at = 0;
    while (at < text.size() && blank(text[at]))
        ++at;
    const std::size_t email_end =
        std::find_if(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(),
                     [](unsigned char c) { return blank(c); }) -
        text.begin();
    line.email = text.substr(at, email_end - at);
    std::size_t begin = email_end;
    while (begin < text.size() && blank(text[begin]))
        ++begin;
    std::size_t end = text.size();
    while (end > begin && blank(text[end - 1]))
        --end;
    line.password = text.substr(begin, end - begin);
    return line;
}

// Used only to spot duplicates; the e-mail that is checked, stored and reported keeps its own
// case.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

int create_users_from_file(Store& store, const std::string& path, unsigned threads,
                           std::ostream& out, std::ostream& err) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        err << "cannot read " << path << std::endl;
        return 1;
    }
    std::vector<AccountLine> lines;
    std::set<std::string> seen;
    bool bad = false;
    std::string text;
    // `number` advances on every line, blank and comment lines included, so reports name the real
    // line of the file.
    for (int number = 1; std::getline(file, text); ++number) {
        AccountLine line = split_line(text, number);
        if (line.email.empty() || line.email[0] == '#')
            continue;
        std::string why = account_refusal(line.email, line.password);
        // Only lines that are otherwise valid are checked for duplicates. The second spelling of
        // an address, in any case, is the one reported.
        if (why.empty() && !seen.insert(lower(line.email)).second)
            why = line.email + " is on an earlier line";
        if (!why.empty()) {
            err << path << ":" << number << ": " << why << std::endl;
            bad = true;
            continue;
        }
        lines.push_back(std::move(line));
    }
    if (bad) {
        // Nothing half done: the operator mends the list and runs it again.
        err << "no account created: mend the lines above" << std::endl;
        return 1;
    }

    const auto started = std::chrono::steady_clock::now();
    std::vector<AccountLine*> to_hash;
    for (AccountLine& line : lines) {
        // Existing accounts are set aside before hashing, so no hashing work is spent on them.
        if (store.user_by_email(line.email))
            line.failure = "an account with " + line.email + " exists; left unchanged";
        else
            to_hash.push_back(&line);
    }
    // Argon2 takes tens of milliseconds and a core per password: every core.
    const unsigned workers =
        static_cast<unsigned>(std::min<std::size_t>(std::max(1u, threads), to_hash.size()));
    // fetch_add gives each index to exactly one thread, and each thread writes only to the line it
    // took, so the workers need no lock. When `to_hash` is empty, `workers` is 0 and no thread
    // starts. A `threads` of 0 still yields one worker.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < workers; ++i)
        pool.emplace_back([&] {
            for (std::size_t k; (k = next.fetch_add(1)) < to_hash.size();) {
                try {
                    to_hash[k]->hash = hash_password(to_hash[k]->password);
                } catch (const std::exception& e) {
                    // A hashing error fails only its own line; the other lines are still created.
                    to_hash[k]->failure = e.what();
                }
            }
        });
    // All workers must finish before any hash is read below.
    for (std::thread& t : pool)
        t.join();

    int created = 0;
    for (AccountLine* line : to_hash) {
        // Lines whose hashing threw are skipped here and reported with the rest.
        if (!line->failure.empty())
            continue;
        try {
            // Made since the check above (a registration meanwhile): still left alone.
            if (const auto id = store.create_user(line->email, line->hash, 0)) {
                out << "created user " << *id << " " << line->email << "\n";
                ++created;
            } else {
                line->failure = "an account with " + line->email + " exists; left unchanged";
            }
        } catch (const std::exception& e) {
            // A store error likewise fails only this line.
            line->failure = std::string("not created: ") + e.what();
        }
    }
    // The time covers the existence checks, the hashing and the inserts, not the reading of the
    // file.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    int failed = 0;
    // Failures are listed in file order, whichever step set them.
    for (const AccountLine& line : lines)
        if (!line.failure.empty()) {
            err << path << ":" << line.number << ": " << line.failure << std::endl;
            ++failed;
        }
    out << created << " accounts created";
    // Example: 10 accounts in 2.50 s are reported as 250.0 ms per account.
    if (created > 0)
        out << " in " << std::fixed << std::setprecision(2) << seconds << " s, "
            << std::setprecision(1) << seconds * 1000 / created << " ms per account (" << workers
            << " hashing threads)";
    if (failed > 0)
        out << ", " << failed << " lines not created";
    out << std::endl;
    // Exits with 1 when any line made no account, even if others were created.
    return failed == 0 ? 0 : 1;
}

} // namespace qs
