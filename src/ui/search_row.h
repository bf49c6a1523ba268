#pragma once

#include "config/settings.h"

#include <QFrame>

class QLineEdit;
class QPushButton;

namespace quillora {

class StyledComboBox;

// The row under the tabs: the search field, the upload button of the files
// tab, the filter button with its two hidden value boxes, and the grid/list
// switch.
class SearchRow : public QFrame {
    Q_OBJECT
public:
    explicit SearchRow(QWidget* parent);

    // Texts, widths and margins of the compact and the expanded layout.
    void set_expanded(bool expanded);
    void set_view_mode(ViewMode mode);
    // The filter button's highlight while a filter is on.
    void set_filter_active(bool active);
    bool filter_active() const;

    QLineEdit* search_input = nullptr;
    QPushButton* upload_button = nullptr;
    QPushButton* filter_button = nullptr;
    // The values of the filter menu's text categories and favourites
    // sub-filter; never shown.
    StyledComboBox* category_filter = nullptr;
    StyledComboBox* favorite_filter = nullptr;
    QFrame* view_switch = nullptr;
    QPushButton* grid_view_button = nullptr;
    QPushButton* list_view_button = nullptr;

signals:
    void view_mode_chosen(ViewMode mode);
};

} // namespace quillora
