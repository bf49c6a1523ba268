// Boost.JSON compiled into this program rather than linked as a library.
#include <boost/json/src.hpp>
