#include "ui/tray_controller.h"

#include "components/icon_painter.h"
#include "components/styled_widgets.h"
#include "config/constants.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace quillora {

namespace {

// The longest the start waits for a tray host to draw the early icon.
constexpr int EARLY_ICON_WAIT_MS = 250;

QSystemTrayIcon* early_icon = nullptr;

QString tool_tip() {
    return QStringLiteral("%1 — история буфера обмена").arg(QString::fromLatin1(APP_NAME));
}

QString paused_tool_tip() {
    return QStringLiteral("%1 — запись приостановлена").arg(QString::fromLatin1(APP_NAME));
}

// Ends `loop` once the watched widget has painted.
class FirstPaintWatch : public QObject {
public:
    explicit FirstPaintWatch(QEventLoop& loop) : m_loop(loop) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            QMetaObject::invokeMethod(&m_loop, &QEventLoop::quit, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }

private:
    QEventLoop& m_loop;
};

} // namespace

void TrayController::show_early_icon() {
    if (early_icon)
        return;
    early_icon = new QSystemTrayIcon(make_icon());
    early_icon->setToolTip(tool_tip());
    early_icon->show();
    // Where no notifier service is available Qt draws the icon in a window of
    // its own that the tray host embeds; that needs the event loop, which
    // would only run once the window is built.
    QWidget* drawn_by = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("QSystemTrayIconSys"))
            drawn_by = widget;
    if (!drawn_by)
        return;
    QEventLoop loop;
    FirstPaintWatch watch(loop);
    drawn_by->installEventFilter(&watch);
    QTimer::singleShot(EARLY_ICON_WAIT_MS, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    drawn_by->removeEventFilter(&watch);
}

TrayController::TrayController(QObject* parent) : QObject(parent) {
    if (early_icon) {
        tray = std::exchange(early_icon, nullptr);
        tray->setParent(this);
        tray_default_icon = tray->icon();
    } else {
        tray_default_icon = make_icon();
        tray = new QSystemTrayIcon(tray_default_icon, this);
    }
    tray_copy_icon = make_icon(64, QStringLiteral("#F8FAFC"), QStringLiteral("#22C55E"));
    // Grey while nothing is recorded.
    tray_paused_icon = make_icon(64, QStringLiteral("#E2E8F0"), QStringLiteral("#6B7280"));

    tray_flash_timer = new QTimer(this);
    tray_flash_timer->setInterval(160);
    connect(tray_flash_timer, &QTimer::timeout, this, &TrayController::_tray_flash_tick);

    notice_gap = new QTimer(this);
    notice_gap->setObjectName(QStringLiteral("trayNoticeGap"));
    notice_gap->setSingleShot(true);
    notice_gap->setInterval(NOTICE_GAP_MS);
    connect(notice_gap, &QTimer::timeout, this, &TrayController::_notice_gap_ended);

    // A menu needs a widget parent to be owned by Qt; this one has none, so
    // the controller deletes it (see the destructor).
    tray_menu = new StyledMenu();
    tray_menu->addAction(QStringLiteral("Открыть %1").arg(QString::fromLatin1(APP_NAME)), this,
                         &TrayController::show_requested);
    tray_menu->addSeparator();
    pause_action = tray_menu->addAction(QStringLiteral("Приостановить запись"), this,
                                        [this] { emit pause_toggle_requested(!capture_paused); });
    pause_action->setObjectName(QStringLiteral("pauseCaptureAction"));
    ignore_next_action = tray_menu->addAction(QStringLiteral("Не сохранять следующее копирование"),
                                              this, &TrayController::ignore_next_requested);
    ignore_next_action->setObjectName(QStringLiteral("ignoreNextCopyAction"));
    tray_menu->addSeparator();
    tray_menu->addAction(QStringLiteral("Очистить текущий раздел"), this,
                         &TrayController::clear_requested);
    tray_menu->addSeparator();
    tray_menu->addAction(QStringLiteral("Выйти"), this, &TrayController::quit_requested);
    tray->setContextMenu(tray_menu);
    tray->setToolTip(tool_tip());

    connect(tray, &QSystemTrayIcon::activated, this, &TrayController::_tray_activated);
    tray->show();
}

TrayController::~TrayController() {
    delete tray; // first, so that it never points at a deleted menu
    delete tray_menu;
}

void TrayController::flash_tray_copy() {
    tray_flash_steps = 1;
    tray->setIcon(tray_copy_icon);
    tray_flash_timer->start();
}

void TrayController::_tray_flash_tick() {
    --tray_flash_steps;
    if (tray_flash_steps <= 0) {
        tray_flash_steps = 0;
        tray_flash_timer->stop();
        tray->setIcon(resting_icon());
    }
}

void TrayController::_tray_activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        emit show_requested();
}

void TrayController::show_balloon(const QString& title, const QString& message, int msecs,
                                  QSystemTrayIcon::MessageIcon icon) {
    tray->showMessage(title, message, icon, msecs);
    emit balloon_shown(title, message);
}

void TrayController::show_notice(const QString& text, QSystemTrayIcon::MessageIcon icon) {
    if (shown_lately(text)) {
        // The newest text is one the user has just read: nothing left to tell.
        m_pending_notice.clear();
        return;
    }
    if (notice_gap->isActive()) {
        // Balloons in quick succession replace each other before they can be
        // read; only the latest is worth showing.
        m_pending_notice = text;
        m_pending_icon = icon;
        return;
    }
    put_notice(text, icon);
}

void TrayController::put_notice(const QString& text, QSystemTrayIcon::MessageIcon icon) {
    show_balloon(QString::fromLatin1(APP_NAME), text, NOTICE_SHOW_MS, icon);
    m_last_notice = text;
    m_last_notice_at.start();
    notice_gap->start();
}

void TrayController::_notice_gap_ended() {
    const QString text = std::exchange(m_pending_notice, QString());
    if (!text.isEmpty() && !shown_lately(text))
        put_notice(text, m_pending_icon);
}

bool TrayController::shown_lately(const QString& text) const {
    return m_last_notice_at.isValid() && text == m_last_notice &&
           !m_last_notice_at.hasExpired(notice_repeat_ms);
}

void TrayController::set_capture_paused(bool paused) {
    capture_paused = paused;
    pause_action->setText(paused ? QStringLiteral("Возобновить запись")
                                 : QStringLiteral("Приостановить запись"));
    // Nothing is recorded while paused, so there is no next copy to skip.
    ignore_next_action->setEnabled(!paused);
    tray->setToolTip(paused ? paused_tool_tip() : tool_tip());
    if (!tray_flash_timer->isActive())
        tray->setIcon(resting_icon());
}

void TrayController::hide() {
    tray->hide();
}

} // namespace quillora
