/*
 * Creates entries under a random UUID and empties part of their state on request.
 */
#include "model/records/task_element.h"

#include <QUuid>

task_element task_element::with_new_ident()
{
    task_element e;
    e.ident = QUuid::createUuid().toString();
    return e;
}

// The ident, device, endpoint, second_text and first_flag keep their values.
void task_element::reset()
{
    text.clear();
    pair = text_pair{};
    for (bool& f : flags)
        f = false;
    count = 0;
}
