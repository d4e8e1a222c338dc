#include "ui/translations.h"

#include <QtGlobal>

// The resource lives in a static library: its registration must be asked for, and from
// outside any namespace.
static void init_translation_resources()
{
    Q_INIT_RESOURCE(tavrine_translations);
}

void register_translations()
{
    init_translation_resources();
}
