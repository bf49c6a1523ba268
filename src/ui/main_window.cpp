#include "ui/main_window.h"

#include "app/constants.h"
#include "app/settings.h"
#include "history/history_store.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillora {

MainWindow::MainWindow(QApplication& app, HistoryStore& store, Settings& settings)
    : m_app(app), m_store(store), m_settings(settings), m_summary(new QLabel(this)) {
    setWindowTitle(QString::fromLatin1(APP_NAME));
    resize(420, 560);
    auto* layout = new QVBoxLayout(this);
    m_summary->setText(QStringLiteral("Записей в истории: %1").arg(m_store.items.size()));
    layout->addWidget(m_summary);
    layout->addStretch(1);
    auto* quit = new QPushButton(QStringLiteral("Выйти"), this);
    connect(quit, &QPushButton::clicked, this, &MainWindow::quit_app);
    layout->addWidget(quit);
}

void MainWindow::show_and_raise() {
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    showNormal();
    activateWindow();
    raise();
}

void MainWindow::quit_app() {
    m_settings.save();
    m_app.quit();
}

} // namespace quillora
