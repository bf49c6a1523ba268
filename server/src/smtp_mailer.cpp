/*
 * Reads SMTP settings from a key = value file and delivers one-time codes through libcurl from a
 * single worker thread. send_code checks the address, builds the whole message on the caller's
 * thread and appends it to a queue under m_mutex. run, started by the constructor, takes mails one
 * at a time and hands each to deliver outside the lock, so a slow server only delays later mails.
 * The destructor sets m_stopping and joins the worker, which first tries everything still queued;
 * only then is curl's global state released.
 */
#include "smtp_mailer.h"

#include "config_file.h"
#include "crypto.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>

namespace qs {

namespace {

// An address that cannot break out of a header line or an SMTP command.
bool plain_address(const std::string& address) {
    // Bytes 0x80 and above pass, because c is read as unsigned, so non-ASCII addresses are
    // accepted.
    return !address.empty() && address.size() <= 254 &&
           std::none_of(address.begin(), address.end(), [](unsigned char c) {
               // Below 0x21 covers CR, LF, space and every other control character, any of which
               // could end a header or command line; angle brackets, comma and semicolon could
               // close a recipient or add another.
               return c < 0x21 || c == 0x7f || c == '<' || c == '>' || c == ',' || c == ';';
           });
}

std::string encoded_header(const std::string& text) {
    // An RFC 2047 encoded word, so a subject in non-ASCII text fits within the ASCII a header line
    // allows.
    return "=?UTF-8?B?" + base64_encode(text) + "?=";
}

// Cursor over a finished message for libcurl's read callback; data points at the Mail that deliver
// holds for the whole transfer.
struct Reader {
    const std::string* data;
    std::size_t at = 0;
};

// Each call copies up to size*count bytes from the cursor; once at reaches the end it returns 0,
// which libcurl takes as the end of the upload. A 3000-byte message read through a 1024-byte
// buffer goes out as 1024, 1024, 952, then 0.
std::size_t read_message(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* reader = static_cast<Reader*>(user);
    const std::size_t n = std::min(size * count, reader->data->size() - reader->at);
    std::memcpy(buffer, reader->data->data() + reader->at, n);
    reader->at += n;
    return n;
}

} // namespace

std::optional<SmtpSettings> read_mail_config(const std::filesystem::path& file,
                                             std::string* error) {
    std::ifstream in(file);
    if (!in) {
        *error = "cannot read " + file.string();
        return std::nullopt;
    }
    SmtpSettings settings;
    std::string line;
    int number = 0;
    // A key that is never given keeps its default, and a key given twice keeps its last value.
    while (std::getline(in, line)) {
        ++number;
        std::string key;
        std::string value;
        const auto kind = parse_setting_line(line, key, value);
        if (kind == SettingLine::Blank)
            continue;
        if (kind == SettingLine::Malformed) {
            *error = file.string() + ":" + std::to_string(number) + ": expected key = value";
            return std::nullopt;
        }
        // Further down, starttls stays on for any value except exactly no.
        if (key == "smtp_url")
            settings.url = value;
        else if (key == "username")
            settings.username = value;
        else if (key == "password")
            settings.password = value;
        else if (key == "from")
            settings.from = value;
        else if (key == "starttls")
            settings.starttls = value != "no";
        else {
            *error = file.string() + ":" + std::to_string(number) + ": unknown key " + key;
            return std::nullopt;
        }
    }
    // An absent smtp_url is still empty and fails here too, as an absent from fails the address
    // check below.
    if (settings.url.rfind("smtp://", 0) != 0 && settings.url.rfind("smtps://", 0) != 0) {
        *error = file.string() + ": smtp_url must start with smtp:// or smtps://";
        return std::nullopt;
    }
    if (!plain_address(settings.from)) {
        *error = file.string() + ": from must be a plain e-mail address";
        return std::nullopt;
    }
    return settings;
}

SmtpMailer::SmtpMailer(SmtpSettings settings) : m_settings(std::move(settings)) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The thread starts last, once m_settings is set, since run and deliver read it.
    m_worker = std::thread([this] { run(); });
}

SmtpMailer::~SmtpMailer() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // join returns only after the queue is drained: the worker's wait ends on m_stopping, but it
    // keeps taking mails until none remain.
    m_worker.join();
    curl_global_cleanup();
}

void SmtpMailer::send_code(const std::string& email, const std::string& purpose,
                           const std::string& code) {
    // The code is dropped with only a log line; the caller is not told.
    if (!plain_address(email)) {
        std::cerr << "mail: not sending to an address with unusual characters" << std::endl;
        return;
    }
    // Any purpose other than reset gets the registration wording.
    const bool reset = purpose == "reset";
    const std::string subject =
        reset ? "Восстановление пароля Quillora" : "Код подтверждения Quillora";
    const std::string text =
        (reset ? "Код для восстановления пароля Quillora: "
               : "Код подтверждения регистрации в "
                 "Quillora: ") +
        code + "\r\n\r\nКод действует 15 минут. Если вы не запрашивали его, ничего не делайте.\r\n";
    // Lines end in CRLF as SMTP requires; the body goes out as 8-bit UTF-8, and the Message-ID is
    // made from 12 random bytes in hex.
    const std::string message = "From: Quillora <" + m_settings.from + ">\r\nTo: <" + email +
                                ">\r\nSubject: " + encoded_header(subject) +
                                "\r\nDate: " + iso_utc(now_seconds()) + "\r\nMessage-ID: <" +
                                hex(random_bytes(12)) + "@quillora-server>\r\n" +
                                "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                                "Content-Transfer-Encoding: 8bit\r\n\r\n" +
                                text;
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.size() >= 1000) // a mail server that is down must not grow this without end
            return;
        m_queue.push_back({email, message});
    }
    m_wake.notify_one();
}

void SmtpMailer::run() {
    for (;;) {
        Mail mail;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // The queue is only empty here when stopping, so the thread ends only after every
            // queued mail has been tried.
            if (m_queue.empty())
                return;
            mail = std::move(m_queue.front());
            m_queue.pop_front();
        }
        std::string error;
        // Only the recipient and curl's error text are logged, never the message that holds the
        // code.
        if (!deliver(mail, &error))
            std::cerr << "mail: cannot send to " << mail.to << ": " << error << std::endl;
    }
}

bool SmtpMailer::deliver(const Mail& mail, std::string* error) {
    // A fresh handle for each mail, so no connection stays open between codes.
    CURL* curl = curl_easy_init();
    if (!curl) {
        *error = "no mail client";
        return false;
    }
    Reader reader{&mail.message};
    const std::string from = "<" + m_settings.from + ">";
    curl_slist* recipients = curl_slist_append(nullptr, ("<" + mail.to + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_URL, m_settings.url.c_str());
    if (!m_settings.username.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, m_settings.username.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, m_settings.password.c_str());
    }
    if (m_settings.starttls)
        curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_message);
    curl_easy_setopt(curl, CURLOPT_READDATA, &reader);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // At most 60 seconds per mail, so one stalled server holds each later message back by at most
    // that much.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // Keeps libcurl from using signals for its timeouts, as it needs in a process with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK)
        *error = curl_easy_strerror(result);
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
    return result == CURLE_OK;
}

} // namespace qs
