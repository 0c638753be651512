#include "Platform/Bluetooth/DeviceDetails.hpp"

namespace platform::bluetooth {

DeviceDetailsSource::~DeviceDetailsSource() = default;

} // namespace platform::bluetooth
