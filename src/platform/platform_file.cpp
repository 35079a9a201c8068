#include "platform/platform_file.h"

#include <cstdint>

#include "console/screen.h"
#include "console/screen_texts.h"
#include "machine/dos_file.h"
#include "run/fatal_error.h"
#include "run/program.h"

namespace kerfly {

void load_platform_module(Program& p) {
    if (p.run.state & RS_SCREEN) put_line(p, TITLE_LOADING_PLATFORM);
    const std::string& name = p.run.platform_file_name.empty()
                                  ? std::string(DEFAULT_PLATFORM_FILE_NAME)
                                  : p.run.platform_file_name;
    std::uint16_t handle = 0;
    if (!dos_open(p.hw, name, DOS_OPEN_READ, handle)) fatal_error(p, -7);
    dos_close(p.hw, handle);
    fatal_error(p, -8, MODULE_LOADER_MISSING_TEXT);
}

}  // namespace kerfly
