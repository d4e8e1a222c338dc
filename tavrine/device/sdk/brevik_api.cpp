/*
 * Fills a table of typed function pointers from the library's ordinals.
 */
#include "device/sdk/brevik_api.h"

namespace sdk {

namespace {

template <typename F>
F entry(int ordinal)
{
    // The cast checks nothing: an ordinal paired with the wrong function type still compiles, and
    // calling through it is undefined.
    return reinterpret_cast<F>(brevik_ordinal(ordinal));
}

}  // namespace

brevik_api brevik_api::resolve()
{
    brevik_api api;
    api.init = entry<brevik_init_fn>(1);
    api.set_connect_time = entry<brevik_connect_time_fn>(4);
    api.login = entry<brevik_login_fn>(5);
    api.logout = entry<brevik_logout_fn>(7);
    api.set_network = entry<brevik_set_network_fn>(13);
    api.set_network_at = entry<brevik_set_network_at_fn>(14);
    return api;
}

}  // namespace sdk
