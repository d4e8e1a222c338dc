/*
 * Passes each event on as a signal, storing nothing: unheard events are lost.
 */
#include "core/tool_events.h"

void tool_events::raise_event(const QString& name, const QStringList& args)
{
    emit raised(name, args);
}
