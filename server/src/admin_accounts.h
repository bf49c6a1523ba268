#pragma once

#include "store.h"

#include <iosfwd>
#include <string>

namespace qs {

// Why an e-mail and password cannot make an account; empty when they can.
std::string account_refusal(const std::string& email, const std::string& password);

// Accounts from a list, one "EMAIL PASSWORD" a line (blank lines and lines
// starting with # are skipped). A bad line refuses the whole list before any
// account is made; an e-mail that has an account already is reported and
// left unchanged while the other lines are created. Passwords are hashed on
// `threads` threads. Reports go to `out` and `err`, each problem naming its
// line; 0 when every line made an account, 1 otherwise.
int create_users_from_file(Store& store, const std::string& path, unsigned threads,
                           std::ostream& out, std::ostream& err);

} // namespace qs
