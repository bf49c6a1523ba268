#pragma once

#include <cstddef>

namespace qs {

// One numbered schema step in the SQL of each store. Both stores walk the same
// list, so a version number means the same tables everywhere. Never edit a
// step that has shipped: add one. A null step has nothing to do in that store.
struct Migration {
    const char* sqlite;
    const char* postgresql;
};

const Migration* migrations();
std::size_t migration_count();

} // namespace qs
