// Appends one text entry after another to the outbox file given as its
// argument, through the program's own Outbox, and prints the number of
// entries after every write the disk took: a process for the crash test to
// kill at random moments. Stops by itself at 3000 entries.
#include "cloud/outbox.h"

#include <cstdio>

using namespace quillora;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: outbox_writer OUTBOX_FILE\n");
        return 2;
    }
    Outbox outbox(QString::fromLocal8Bit(argv[1]));
    QList<OutboxEntry> entries = outbox.read();
    while (entries.size() < 3000) {
        const QString text = QStringLiteral("запись %1").arg(entries.size());
        entries.append(OutboxEntry::text_entry(text, {}, outbox_digest(text)));
        if (outbox.write(entries)) {
            std::printf("%lld\n", static_cast<long long>(entries.size()));
            std::fflush(stdout);
        }
    }
    return 0;
}
