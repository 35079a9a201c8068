#include "flash/device_list.h"

namespace kerfly {

void list_devices(Program&) {}

}  // namespace kerfly
