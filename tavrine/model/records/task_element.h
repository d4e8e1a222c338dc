// One device entry to become a flow of the task list: what the scripting API and the core's own
// slots hand to the core. (The answer of a cloud registration is the scripting API's
// registration_result.) Any thread; a plain value.
#pragma once

#include "model/records/device.h"
#include "model/records/endpoint.h"

#include <QString>

struct text_pair {
    QString first;
    QString second;
    void assign(const text_pair& other) { *this = other; }
};

struct task_element {
    QString ident;
    ::device device;
    ::endpoint endpoint;
    // State that no operation reads; kept with its defaults for the parts that fill it.
    QString text;
    text_pair pair;
    QString second_text;
    bool first_flag = true;
    bool flags[4] = {false, false, false, false};
    qint32 count = 0;

    // A default element whose ident is a fresh braced UUID.
    static task_element with_new_ident();
    // Empties the first text and the pair, clears the four flags and the count.
    void reset();
};
