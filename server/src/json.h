#pragma once

#include <boost/json.hpp>

namespace qs {
namespace json = boost::json;
} // namespace qs
