#pragma once

#include "config/settings.h"
#include "history/history_view.h"

#include <QMap>
#include <QObject>
#include <QString>

namespace quillora {

// What the window shows: the tab, its filters and search, the layout, the
// card mode and the page of each tab. One object, so that the parts that
// read it (the list, the filters, the search row) need no window; `changed`
// follows every change.
class ViewState : public QObject {
    Q_OBJECT
public:
    static constexpr int PAGE_SIZE = 24;

    using QObject::QObject;

    ViewKind kind() const { return m_kind; }
    void set_kind(ViewKind kind);

    ContentFilter content_filter() const { return m_content_filter; }
    void set_content_filter(ContentFilter filter);
    ContentFilter favorite_filter() const { return m_favorite_filter; }
    void set_favorite_filter(ContentFilter filter);
    // The text category ("" for none).
    const QString& category() const { return m_category; }
    void set_category(const QString& category);
    // As typed.
    const QString& search() const { return m_search; }
    void set_search(const QString& search);

    ViewMode view_mode() const { return m_view_mode; }
    void set_view_mode(ViewMode mode);
    bool expanded() const { return m_expanded; }
    void set_expanded(bool expanded);

    int page_size() const { return m_page_size; }
    void set_page_size(int size);
    int page(ViewKind kind) const { return m_pages.value(kind, 0); }
    void set_page(ViewKind kind, int page);
    // The page of the tab shown.
    int page() const { return page(m_kind); }
    void reset_page() { set_page(m_kind, 0); }

    // The filter of the list for a tab, with this state's filters.
    ViewFilter filter_for(ViewKind kind) const;

signals:
    void changed();
    void kind_changed(ViewKind kind);

private:
    template <typename T> void assign(T& field, const T& value) {
        if (field == value)
            return;
        field = value;
        emit changed();
    }

    ViewKind m_kind = ViewKind::All;
    ContentFilter m_content_filter = ContentFilter::All;
    ContentFilter m_favorite_filter = ContentFilter::All;
    QString m_category;
    QString m_search;
    ViewMode m_view_mode = ViewMode::Grid;
    bool m_expanded = false;
    int m_page_size = PAGE_SIZE;
    QMap<ViewKind, int> m_pages;
};

} // namespace quillora
