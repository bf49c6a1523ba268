/*
 * Setters of the view state store a value only when it differs from the current one and then emit
 * `changed`, so listeners refresh once per real change. Switching the tab emits `kind_changed`
 * before `changed`. Pages are kept per tab, and filter_for builds a list filter from the current
 * filters, category and search.
 */
#include "ui/view_state.h"

namespace quillora {

void ViewState::set_kind(ViewKind kind) {
    if (m_kind == kind)
        return;
    m_kind = kind;
    emit kind_changed(kind);
    emit changed();
}

void ViewState::set_content_filter(ContentFilter filter) {
    assign(m_content_filter, filter);
}
void ViewState::set_favorite_filter(ContentFilter filter) {
    assign(m_favorite_filter, filter);
}
void ViewState::set_category(const QString& category) {
    assign(m_category, category);
}
void ViewState::set_search(const QString& search) {
    assign(m_search, search);
}
void ViewState::set_view_mode(ViewMode mode) {
    assign(m_view_mode, mode);
}
void ViewState::set_expanded(bool expanded) {
    assign(m_expanded, expanded);
}
void ViewState::set_page_size(int size) {
    // Sizes below one are stored as one: 0 or -5 become 1.
    assign(m_page_size, std::max(1, size));
}

void ViewState::set_page(ViewKind kind, int page) {
    // A tab with no stored page counts as page 0, so setting page 0 on a fresh tab stores nothing
    // and emits nothing.
    if (m_pages.value(kind, 0) == page)
        return;
    m_pages[kind] = page;
    emit changed();
}

ViewFilter ViewState::filter_for(ViewKind kind) const {
    ViewFilter filter;
    filter.kind = kind;
    filter.favorite_view_filter = m_favorite_filter;
    filter.content_type_filter = m_content_filter;
    filter.search = m_search;
    filter.category = m_category;
    return filter;
}

} // namespace quillora
