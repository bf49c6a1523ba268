// A minimal clipboard owner for end-to-end tests: offers the given formats
// together (which xclip cannot do), prints "owned" and stays until another
// client takes the clipboard, or 30 seconds pass.
//
//   clip_owner [--text T] [--html H] [--data MIME VALUE]...

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    auto* mime = new QMimeData;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--text") && i + 1 < args.size())
            mime->setText(args[++i]);
        else if (args[i] == QLatin1String("--html") && i + 1 < args.size())
            mime->setHtml(args[++i]);
        else if (args[i] == QLatin1String("--data") && i + 2 < args.size()) {
            const QString format = args[++i];
            mime->setData(format, args[++i].toUtf8());
        }
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(mime);
    // Connected after our own write, whose notification arrives synchronously.
    QObject::connect(clipboard, &QClipboard::dataChanged, &app, [&] {
        if (!clipboard->ownsClipboard())
            app.quit();
    });
    QTimer::singleShot(30000, &app, &QGuiApplication::quit);
    std::printf("owned\n");
    std::fflush(stdout);
    return app.exec();
}
