/*
 * Picks the back-end class by kind number and allocates it. The cindral and legacy ones come
 * without a device and with their library possibly not started, so init must come before any
 * operation.
 */
#include "device/sdk/factory.h"

#include "device/sdk/cindral.h"
#include "device/sdk/exceptions.h"
#include "device/sdk/legacy.h"
#include "device/sdk/ulvar.h"

#include <QCoreApplication>

namespace sdk {

prototype* create(int kind)
{
    switch (kind) {
    case none:
        throw creating_exception(
            0, QCoreApplication::translate("sdk::prototype", "Unknown SDK type: %1").arg(type_name(none)));
    case cindral_type:
        return new cindral();
    case ulvar_type:
        return new ulvar();
    default:
        return new legacy();
    }
}

}  // namespace sdk
