// A window that takes pastes, for end-to-end tests: each Ctrl+V (or
// Shift+Insert) it receives appends one line to the log file naming what the
// clipboard held at that moment, joined by " | ": "text <the text>",
// "image <w>x<h>", "html with <n> images".
//
//   paste_target LOG_FILE

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QWidget>

namespace {

class PasteTarget : public QWidget {
public:
    explicit PasteTarget(QString log) : m_log(std::move(log)) {
        setWindowTitle(QStringLiteral("paste-target"));
        resize(320, 200);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool paste =
            event->matches(QKeySequence::Paste) ||
            (event->key() == Qt::Key_Insert && event->modifiers() == Qt::ShiftModifier);
        if (!paste)
            return QWidget::keyPressEvent(event);
        QStringList parts;
        const QMimeData* mime = QApplication::clipboard()->mimeData();
        if (mime != nullptr && mime->hasText())
            parts << QStringLiteral("text ") + mime->text();
        if (mime != nullptr && mime->hasImage()) {
            const QImage image = qvariant_cast<QImage>(mime->imageData());
            parts << QStringLiteral("image %1x%2").arg(image.width()).arg(image.height());
        }
        if (mime != nullptr && mime->hasHtml())
            parts << QStringLiteral("html with %1 images")
                         .arg(mime->html().count(QLatin1String("<img")));
        QFile file(m_log);
        if (file.open(QIODevice::Append))
            file.write((parts.join(QStringLiteral(" | ")) + QLatin1Char('\n')).toUtf8());
    }

private:
    QString m_log;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    PasteTarget target(QString::fromLocal8Bit(argv[1]));
    target.show();
    return app.exec();
}
