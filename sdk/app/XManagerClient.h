// The application's client of the manager on the local machine: an XSIP client worker named
// "XManagerClient" towards 127.0.0.1 that registers the application ("RegisterInfoEx" with its
// AppID, RunID, program path and name) each time it has logged in. It logs in with the XSIP login
// settings' default user and password.
// Threads: the worker's message thread only (as CXSIPClientWorker).
#pragma once

#include "app/XSIPClientWorker.h"

class CXManagerClient : public CXSIPClientWorker {
public:
    CXManagerClient(XHandle owner, int port);

    void SetState(int state) override;

private:
    void SendRegistration();
};
