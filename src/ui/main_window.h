#pragma once

#include <QWidget>

class QApplication;
class QLabel;

namespace quillora {

class HistoryStore;
class Settings;

// The program's window. For now a plain window over the history; it grows
// into the full card view.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    MainWindow(QApplication& app, HistoryStore& store, Settings& settings);

public slots:
    // Shows the window in its normal state, activated and on top.
    void show_and_raise();
    void quit_app();

private:
    QApplication& m_app;
    HistoryStore& m_store;
    Settings& m_settings;
    QLabel* m_summary;
};

} // namespace quillora
