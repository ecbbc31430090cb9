// The driver family by ACU-TYPE name.
#pragma once
#include <string>

#include "acu/device.hpp"

namespace mivo::acu {

using driver_maker = device* (*)();

// The maker of the driver whose name is exactly name (lower case), or null.
driver_maker find_driver(const std::string& name);

}  // namespace mivo::acu
