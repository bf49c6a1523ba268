#include "app/application.h"

#include "app/keyring_notice.h"
#include "app/linux_session.h"
#include "app/single_instance.h"
#include "components/styled_widgets.h"
#include "components/theme.h"
#include "config/autostart.h"
#include "config/constants.h"
#include "config/settings.h"
#include "core/app_core.h"
#include "history/history_store.h"
#include "ui/main_window.h"
#include "ui/tray_controller.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace quillora {

namespace {

// The program speaks Russian; Qt's own dialogs (choosing a file or a folder)
// should too. Installed next to the program, or with Qt itself.
void install_qt_translation(QApplication& app) {
    auto* translator = new QTranslator(&app);
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    for (const QString& folder :
         {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
          QLibraryInfo::path(QLibraryInfo::TranslationsPath)}) {
        if (translator->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            app.installTranslator(translator);
            return;
        }
    }
}

} // namespace

int run_application(int argc, char** argv) {
    prepare_linux_session();
    QApplication app(argc, argv);
    app.setApplicationName(QString::fromLatin1(APP_NAME));
    app.setQuitOnLastWindowClosed(false);
    app.setStyle(QStringLiteral("Fusion"));
    install_qt_translation(app);

    const QStringList arguments = app.arguments();
    const bool background = arguments.mid(1).contains(QStringLiteral("--background"));

    // The stored token waits: the keyring is asked off the GUI thread once the
    // program is up (see CloudSync), and the cloud signs in with the answer.
    Settings settings(Settings::TokenReading::Later);
    // Normalised form: clamped values, migrated address; the stored token as
    // it was. A failure is reported by the window and tried again.
    settings.commit();
    app.setStyleSheet(app_style(settings.theme));

    const QString own_version = QString::fromLatin1(APP_VERSION);
    const InstanceProbe probe = probe_running_instance(single_instance_server_name(), own_version);
    if (probe.found) {
        if (probe.running_version != own_version)
            show_styled_information(already_running_title(),
                                    already_running_message(probe.running_version, own_version));
        return 0;
    }

    auto* server = new SingleInstanceServer(&app);
    if (!server->listen(single_instance_server_name()))
        return 1;

    // A second start while the icon is being drawn finds no window yet; it
    // is shown once there is one.
    bool activated_early = false;
    const QMetaObject::Connection early_activation =
        QObject::connect(server, &SingleInstanceServer::activation_requested,
                         [&activated_early] { activated_early = true; });
    TrayController::show_early_icon();
    // Pictures without a known signature are checked on worker threads; what
    // that check removes or merges reaches the window when it ends.
    HistoryStore store(PictureCheck::InBackground);
    // The core first, without a window; the window shows it, and the core
    // starts reporting once the window listens.
    AppCore core(store, settings);
    MainWindow window(app, core);
    core.start();
    QObject::disconnect(early_activation);
    QObject::connect(server, &SingleInstanceServer::activation_requested, &window,
                     &MainWindow::show_and_raise);

    announce_missing_keyring(&window);
    announce_session_limits(&window);
    if (!is_autostart_enabled())
        set_autostart(true);
    if (!background || activated_early)
        window.show_and_raise();
    return app.exec();
}

} // namespace quillora
