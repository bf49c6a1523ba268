#pragma once

#include <QComboBox>
#include <QDialog>
#include <QMenu>
#include <QPoint>
#include <QString>

#include <optional>

class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quillora {

// A frameless popup menu drawn entirely by the style sheet.
class StyledMenu : public QMenu {
    Q_OBJECT
public:
    explicit StyledMenu(const QString& title = {}, QWidget* parent = nullptr);
    explicit StyledMenu(QWidget* parent) : StyledMenu(QString(), parent) {}

    // A submenu with the same look; owned by this menu.
    StyledMenu* addMenu(const QString& title);
    QAction* addMenu(QMenu* menu) { return QMenu::addMenu(menu); }
};

// The frame of every dialog: frameless, translucent, a rounded panel with a
// title row that drags the dialog and a "×" that rejects it.
class StyledDialog : public QDialog {
    Q_OBJECT
public:
    StyledDialog(QWidget* parent, const QString& title, int width = 245);

    // Appends the button row; an empty reject text leaves out that button.
    void add_actions(const QString& accept_text,
                     const QString& reject_text = QStringLiteral("Отмена"));

    QFrame* panel = nullptr;
    QVBoxLayout* root = nullptr;
    QWidget* header = nullptr;
    QLabel* title_label = nullptr;
    QPushButton* close_button = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::optional<QPoint> m_drag_offset;
};

// A combo box whose popup window follows the style sheet: named, frameless,
// translucent, without the system shadow.
class StyledComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit StyledComboBox(QWidget* parent = nullptr);
    void showPopup() override;

private:
    void prepare_popup_window();
};

// A modal one-button message; returns when the user closes it.
void show_styled_information(const QString& title, const QString& message,
                             QWidget* parent = nullptr);

} // namespace quillora
