// The simulated log server's options with the login values a client uses by default.
#pragma once

#include "log_server.h"
#include "proto/PalvinPtl.h"

inline xlogsim::Options LoginOptions()
{
    const PalvinPtl::SXSIPLoginSettings login = PalvinPtl::GetLoginSettings();
    xlogsim::Options options;
    options.user = login.defaultUser.c_str();
    options.password = login.defaultPassword.c_str();
    options.digest_key = login.digestKey.c_str();
    return options;
}
