// Compiles Boost.URL into this library (its header-only mode, with BOOST_URL_NO_LIB). No other
// translation unit includes <boost/url/src.hpp>.
#include <boost/url/src.hpp>
