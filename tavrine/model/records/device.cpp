/*
 * Registers the device record with Qt's meta-type system during static initialisation and defines
 * its defaulted special members out of line.
 */
#include "model/records/device.h"

namespace {

[[maybe_unused]] const int device_meta_type = qRegisterMetaType<device>("device");

}  // namespace

device::device() = default;
device::device(const device& other) = default;
device::device(device&& other) noexcept = default;
device& device::operator=(const device& other) = default;
device& device::operator=(device&& other) noexcept = default;
device::~device() = default;
