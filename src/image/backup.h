// Copying the flash part out to a file before it is rewritten (/BU), or instead of
// rewriting it (/RO).
#pragma once

namespace kerfly {

struct Program;

void backup_flash_to_file(Program& p);

}  // namespace kerfly
