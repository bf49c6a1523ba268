#pragma once

#include "api.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qs {

struct SmtpSettings {
    std::string url; // smtp://host:587 (STARTTLS) or smtps://host:465
    std::string username;
    std::string password;
    std::string from;
    bool starttls = true; // refuse to send over a connection that cannot be encrypted
};

// Reads "key = value" lines (smtp_url, username, password, from, starttls
// yes/no); "#" starts a comment. nullopt with a message for a bad file.
std::optional<SmtpSettings> read_mail_config(const std::filesystem::path& file, std::string* error);

// Sends codes through an SMTP server from one background thread, so a slow
// mail server never holds up a request. Failures are logged without the code.
class SmtpMailer : public Mailer {
public:
    explicit SmtpMailer(SmtpSettings settings);
    ~SmtpMailer() override;
    void send_code(const std::string& email, const std::string& purpose,
                   const std::string& code) override;

private:
    struct Mail {
        std::string to;
        std::string message;
    };
    void run();
    bool deliver(const Mail& mail, std::string* error);

    SmtpSettings m_settings;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Mail> m_queue;
    bool m_stopping = false;
    std::thread m_worker;
};

} // namespace qs
