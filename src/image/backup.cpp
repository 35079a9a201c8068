#include "image/backup.h"

#include "console/checklist.h"
#include "run/fatal_error.h"
#include "run/program.h"

namespace kerfly {

namespace {

// The copy itself is still to come: a run that asks for it stops here, before
// anything is written, with the number that says "not supported".
constexpr ErrorNumber BACKUP_NOT_BUILT = -6;
constexpr const char* BACKUP_NOT_BUILT_TEXT =
    "This build cannot back up the flash part yet; nothing was written";

}  // namespace

void backup_flash_to_file(Program& p) {
    if ((p.run.options & (OPT_BU | OPT_RO)) == 0) {
        set_checklist_mark(p, MARK_SKIPPED);
        advance_checklist(p);
        return;
    }
    fatal_error(p, BACKUP_NOT_BUILT, BACKUP_NOT_BUILT_TEXT);
}

}  // namespace kerfly
