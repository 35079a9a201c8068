"""Every error number a whole run can reach, one case each, and the table of their endings.

  tools/campaign make error-numbers [--build DIR] > CASES.jsonl
  tools/campaign make error-numbers --table RESULTS.jsonl

The first form makes the modules and images the cases need (with DIR's kerfly_module
and kerfly_image, into DIR/campaigns/error-numbers/; DIR is build/ unless told) and
writes one case a line: the machine, files and command line that reach the number, and
the ending a fatal error has at that point: "exit" with the number's low byte before
flat mode, "reset" after the key once in flat mode, and the endless alarm once the
first block is under way, which only the time limit ends (124). The port 0x80 tail is
the checkpoint posted last before the error (each written twice without /P), then the
error's own code, twice; in the alarm 0xFF and the code alternate.

The second form reads the runner's results for those cases and prints the README's
table: every number, its message, how its case reaches it, the ending, the port 0x80
tail and the exit status, and for a number no machine reaches, why.
"""
import json
import pathlib
import subprocess
import sys

from common import tree_name

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
KIND = "error-numbers"
# The alarm sounds until the time limit: a few rounds are plenty. A round is 0xFF, the
# tones, the number and a pause; each limit below ends a run in a pause, with the
# number on the display, as a person would read it.
ALARM_LIMIT_S = 60

# The messages, as kerfly's error table has them (the README's table quotes them).
MESSAGES = {
    1: "Memory alloc for BIOS.BAK buffer failed",
    2: "BIOS.BAK already exists (rename or delete it)",
    3: "File Create failed on BIOS.BAK",
    4: "File Write failed on BIOS.BAK",
    5: "File Close failed on BIOS.BAK",
    6: "BIOS backup not supported in PLATFORM.BIN",
    7: "File Open failed on PLATFORM.BIN",
    8: "File Read failed on PLATFORM.BIN",
    9: "File Close failed on PLATFORM.BIN",
    10: "Failed to locate signature bytes in PLATFORM.BIN",
    11: "Unsupported PLATFORM.BIN file version",
    12: "V0.10 must fit ROM size and address within 1MB",
    13: "V2.00 must have block desciptor table & image buffer",
    14: "Device table in PLATFORM.BIN has too many entries",
    15: "Device table in PLATFORM.BIN has unsupported flash type",
    16: "Combined SAVE or RESTORE attributes in PLATFORM.BIN",
    17: "SAVE block without matching RESTORE block in PLATFORM.BIN",
    18: "V0.10 must have JMP table for platform procs",
    19: "V2.00 must have OFFSET table for platform procs",
    20: "PLATFORM.BIN found errors in command line parameters",
    21: "Part ID not found in table of supported parts",
    22: "Alloc for BIOS ROM image failed",
    23: "Open failed on BIOS ROM image file",
    24: "Read failed on BIOS ROM image file",
    25: "Copy of REAL to EXTENDED memory buffer failed",
    26: "File Close failed on BIOS.ROM",
    27: "Cannot flash when Memory Managers (e.g. EMM386) are present",
    28: "Attempt to read flash memory ID failed",
    29: "PLATFORM.BIN failed to return flash memory ID",
    30: "Could not find BCPSYS block in BIOS ROM file image",
    31: "File does not contain the same BIOS part number",
    32: "File does not contain different version of BIOS ROM image",
    33: "Data written to flash does not match BIOS ROM image",
    34: "Write to flash memory failed",
    35: "Erase flash memory block failed",
    36: "VPP is not at expected level",
    37: "Erase sequence failed",
    38: "New DMI string is too large",
    39: "The BIOS ROM file may not be used with this system",
    40: "Alloc for DMI OEM string failed",
    41: "No space for the specified DMI OEM string in the BIOS ROM",
    42: "DMI OEM strings require BCPDMI 0.1+",
    43: "Could not find BCPDMI block in BIOS ROM file image",
    44: "Cannot flash when Memory Managers (e.g. HIMEM) are present",
    45: "BIOS ROM file may be corrupt (checksum not zero)",
    46: "BIOS ROM file size doesn't match flash part size",
    47: "DMI system and chassis strings require BCPDMI 2.1+",
    48: "BIOS.ROM is older than the current BIOS ROM image",
    49: "RTC not present or not functioning - can't flash",
}

# DOS reports a failed close only for a handle that is not open; these three closes come
# right after the program's own reads or writes through the same handle, with no board
# code between.
UNREACHABLE = {
    5: "the backup file is closed right after the program's last write through the same "
    "handle, and DOS fails a close only on a handle that is not open",
    9: "PLATFORM.BIN is closed right after the program read it through the same handle, "
    "and DOS fails a close only on a handle that is not open",
    26: "the image file is closed right after the program read it through the same "
    "handle, and DOS fails a close only on a handle that is not open",
}

# Board code, as the module builder takes it.
# check_system: takes all of DOS's free memory (a first request for 0FFFFh paragraphs
# fails and leaves the largest block in BX), then passes the board.
TAKES_ALL_MEMORY = "B448BBFFFFCD21B448CD2131C0CB"
# options: refuses every /PF string (mov ax, 1 / retf).
REFUSES = "B80100CB"

# The reference board's module reads the part's IDs itself; a module from the builder
# has the built-in read-ID routines try the part at the top of 4 GB.
BUILT_MODULE_IDS = ["--id-addresses", "0xFFFC0000:0xFFFC0001"]
# The checkpoints an error can come right after: video, module read, late screen,
# module installed, flat mode, backup, image piece, image loaded, platform init
# returned, identified, erase and program.
MODULE_READ, SCREEN_UP, MODULE_INSTALLED = 0x03, 0x04, 0x05
FLAT_MODE, BACKUP_BEGINS = 0x0A, 0x06
VIDEO, IMAGE_PIECE, IMAGE_LOADED = 0x00, 0x0B, 0x0C
INIT_RETURNED, IDENTIFIED, ERASE_BEGINS, PROGRAM_BEGINS = 0x0E, 0x0F, 0x16, 0x18


class Maker:
    """Makes the cases' modules and images in the build folder."""

    def __init__(self, build):
        self.build = build
        self.folder = build / "campaigns" / "error-numbers"
        self.folder.mkdir(parents=True, exist_ok=True)

    def module(self, name, *options):
        out = self.folder / name
        subprocess.run([str(self.build / "kerfly_module"), str(out), *options], check=True)
        return tree_name(out)

    def image(self, name, *options):
        out = self.folder / name
        subprocess.run([str(self.build / "kerfly_image"), str(out), *options], check=True)
        return tree_name(out)

    def built(self, path):
        """A file the build made, as a case names it."""
        return tree_name(self.build / path)

    def data(self, name, content):
        out = self.folder / name
        out.write_bytes(content)
        return tree_name(out)


def flash_table(part="AMD 29F002T", contents='"builtin:ref/CURRENT.ROM"', extra=""):
    text = f'[[flash]]\npart = "{part}"\n'
    if contents:
        text += f"initial_contents = {contents}\n"
    return text + extra


def cases(make):
    """(number, how the case reaches it, case fields, ending, codes before the error)."""
    ref_image = make.built("boards/ref/IMAGE.ROM")
    ref_current = make.built("boards/ref/CURRENT.ROM")
    own_module = make.module("PLATFORM.BIN", *BUILT_MODULE_IDS)
    hungry = make.module("HUNGRY.BIN", *BUILT_MODULE_IDS, "--proc",
                         f"check_system={TAKES_ALL_MEMORY}")
    on_own_module = {"PLATFORM.BIN": own_module, "NEW.ROM": ref_image}
    no_files = '[dos]\nfiles = {}\n'
    yield (1, "the board's system check takes all of DOS's free memory; `/MODE=3 /BU` (no "
           "strings to collect) then finds no 64 KB for the backup's buffer",
           {"files": {"PLATFORM.BIN": hungry, "NEW.ROM": ref_image},
            "args": ["/MODE=3", "/BU", "NEW.ROM"]}, "reset", BACKUP_BEGINS)
    yield (2, "`/BU` with a BIOS.BAK already on drive C:",
           {"files": {"BIOS.BAK": ref_current}, "args": ["/BU"]}, "reset", BACKUP_BEGINS)
    yield (3, "`/BU=C:\\NOFOLDER\\BIOS.BAK`: a folder drive C: does not have",
           {"args": ["/BU=C:\\NOFOLDER\\BIOS.BAK"]}, "reset", BACKUP_BEGINS)
    yield (4, "`/BU` on a drive C: with 100 KB free (`[dos] free_kb`)",
           {"machine": "[dos]\nfree_kb = 100\n", "args": ["/BU"]}, "reset", BACKUP_BEGINS)
    yield (6, "`/BU` on the 0.10 board REF-0, whose after-block procedure, also its reader, "
           "copies nothing",
           {"machine": (ROOT / "boards/ref010/machine.toml").read_text(), "args": ["/BU"]},
           "reset", BACKUP_BEGINS)
    yield (7, "no PLATFORM.BIN on drive C: (`[dos] files = {}`)",
           {"machine": no_files, "args": []}, "exit", VIDEO)
    yield (8, "an empty PLATFORM.BIN",
           {"machine": no_files, "files": {"PLATFORM.BIN": make.data("EMPTY.BIN", b"")}},
           "exit", VIDEO)
    yield (10, "a module whose header signature is not \"ZQFD\"",
           {"files": {"PLATFORM.BIN": make.module("NOSIG.BIN", "--set", "64=00")}},
           "exit", MODULE_READ)
    yield (11, "a module of version \"1.00\"",
           {"files": {"PLATFORM.BIN": make.module("V100.BIN", "--version", "1.00")}},
           "exit", MODULE_READ)
    yield (12, "a 0.10 module whose image is seen at 1000:0000, below A000:0000",
           {"files": {"PLATFORM.BIN": make.module("LOWROM.BIN", "--version", "0.10",
                                                  "--rom-address", "0x1000:0x0000")}},
           "exit", SCREEN_UP)
    yield (13, "a 2.00 module with no image buffer (`--image-buffer 0`)",
           {"files": {"PLATFORM.BIN": make.module("NOBUF.BIN", "--image-buffer", "0")}},
           "exit", SCREEN_UP)
    rows = []
    for i in range(8):
        rows += ["--device", f"0x77,{0x40 + i:#x},0,256,EXTRA {i}"]
    yield (14, "a module with 8 device rows of its own beside the 130 built-in ones (135 fit)",
           {"files": {"PLATFORM.BIN": make.module("ROWS.BIN", *rows)}}, "exit", SCREEN_UP)
    yield (15, "a module device row of flash algorithm 25 (0 to 24 exist)",
           {"files": {"PLATFORM.BIN": make.module("ALG25.BIN", "--device",
                                                  "0x77,0x40,25,256,NO SUCH ALG")}},
           "exit", SCREEN_UP)
    yield (16, "a block entry that saves and erases (attributes 0x12)",
           {"files": {"PLATFORM.BIN": make.module(
               "SAVEERASE.BIN", "--block", "0x40000,0,0xFFFC0000,0x12")}},
           "exit", SCREEN_UP)
    yield (17, "a SAVE entry with no RESTORE after it",
           {"files": {"PLATFORM.BIN": make.module(
               "SAVEONLY.BIN", "--block", "0x2000,0,0xFFFFA000,0x10",
               "--block", "0x40000,0,0xFFFC0000,0x22")}},
           "exit", SCREEN_UP)
    yield (18, "a 0.10 module whose init slot holds no jump",
           {"files": {"PLATFORM.BIN": make.module("NOJMP.BIN", "--version", "0.10",
                                                  "--set", "260=00")}},
           "exit", SCREEN_UP)
    yield (19, "a 2.00 module whose init procedure offset is 0",
           {"files": {"PLATFORM.BIN": make.module("NOINIT.BIN", "--set", "260=00000000")}},
           "exit", SCREEN_UP)
    yield (20, "`/PF=X` to a module whose options procedure refuses every string",
           {"files": {"PLATFORM.BIN": make.module("PFNO.BIN", "--proc",
                                                  f"options={REFUSES}")},
            "args": ["/PF=X"]}, "exit", MODULE_READ)
    yield (21, "the reference board's part answering maker 12h (`maker_id`), which no row has",
           {"machine": flash_table(extra="maker_id = 0x12\n")}, "reset", INIT_RETURNED)
    yield (22, "REF-0 (a 0.10 module: no image buffer, so the image would need a DOS block) "
           "under DOS 2.11, where the program never puts the image in a DOS block",
           {"machine": (ROOT / "boards/ref010/machine.toml").read_text().replace(
               "[dos]\n", '[dos]\nversion = "2.11"\n')}, "reset", FLAT_MODE)
    yield (23, "the command line names MISSING.ROM", {"args": ["MISSING.ROM"]}, "exit",
           MODULE_INSTALLED)
    yield (24, "a 128 KB image file for the 256 KB REF-1",
           {"files": {"SHORT.ROM": make.image("SHORT.ROM", "--size", "128K", "--typical")},
            "args": ["SHORT.ROM"]}, "reset", IMAGE_PIECE)
    yield (25, "a module whose image buffer is at 128 MB on a 16 MB machine: the copy "
           "read back is not what went in",
           {"files": {"PLATFORM.BIN": make.module("FARBUF.BIN", *BUILT_MODULE_IDS,
                                                  "--image-buffer", "0x8000000"),
                      "NEW.ROM": ref_image},
            "args": ["NEW.ROM"]}, "reset", FLAT_MODE)
    yield (27, "an EMS manager loaded (`[memory_managers] ems`)",
           {"machine": "[memory_managers]\nems = true\n"}, "exit", MODULE_INSTALLED)
    # Writes open on the socket, so that the part's silence is what the routines meet.
    yield (28, "a module without a read-ID procedure on a part that does not answer "
           "(`faults.silent`): no row's read-ID routine reads back its IDs",
           {"machine": flash_table(extra='write_enable = "on"\n'
                                   "[flash.faults]\nsilent = true\n"),
            "files": on_own_module, "args": ["NEW.ROM"]}, "reset", INIT_RETURNED)
    yield (29, "REF-1, whose read-ID procedure returns 0 for a part that does not answer "
           "(`faults.silent`)",
           {"machine": flash_table(extra="[flash.faults]\nsilent = true\n")}, "reset",
           INIT_RETURNED)
    yield (30, "`/CS` with an image of 0xFF bytes only",
           {"files": {"PLATFORM.BIN": own_module, "BLANK.ROM": make.image("BLANK.ROM")},
            "args": ["/CS", "BLANK.ROM"]},
           "reset", IMAGE_LOADED)
    other_part = make.image("OTHERPN.ROM", f"@{ROOT / 'boards/ref/image.args'}",
                            "--part-number", "KRX-B200")
    yield (31, "`/PN` with an image of part number KRX-B200",
           {"files": {"OTHERPN.ROM": other_part}, "args": ["/PN", "OTHERPN.ROM"]},
           "reset", IMAGE_LOADED)
    yield (32, "`/N` with the BIOS the part holds as the new image",
           {"files": {"SAME.ROM": ref_current}, "args": ["/N", "SAME.ROM"]}, "reset",
           IMAGE_LOADED)
    yield (33, "`/V` on a part whose reset-vector byte (3FFF0h) has weak bits "
           "(`faults.weak_bits`): it reads erased again after programming",
           {"machine": flash_table(extra="[flash.faults]\n"
                                   "weak_bits = [{offset = 0x3FFF0, mask = 0xFF}]\n"),
            "args": ["/V"]}, "alarm", 0x1A)
    yield (35, "a part whose erase algorithm never completes",
           {"machine": flash_table(extra="[flash.faults]\nerase_never_completes = true\n"),
            "time_s": 61},
           "alarm", ERASE_BEGINS)
    intel = make.module("INTEL.BIN", *BUILT_MODULE_IDS, "--block",
                        "0x20000,0,0xFFFC0000,0x22")
    # The image's first byte, 45h ("E" of its extended header), needs bit 1 cleared.
    yield (34, "an Intel 28F002 BX-T with a stuck bit where the image's first byte "
           "clears it: its status register reports the program failed",
           {"machine": flash_table("Intel 28F002 BX-T", '"builtin:ref/CURRENT.ROM"',
                                   'write_enable = "on"\nvpp = "on"\n[flash.faults]\n'
                                   "stuck_bits = [{offset = 0, mask = 0x02, value = 0x02}]\n"),
            "files": {"PLATFORM.BIN": intel, "NEW.ROM": ref_image}, "args": ["NEW.ROM"],
            "time_s": 61}, "alarm", PROGRAM_BEGINS)
    yield (36, "an Intel 28F002 BX-T that sees VPP low (`faults.vpp_low`): its status "
           "register reports it at the first erase",
           {"machine": flash_table("Intel 28F002 BX-T", '"builtin:ref/CURRENT.ROM"',
                                   'write_enable = "on"\nvpp = "on"\n'
                                   "[flash.faults]\nvpp_low = true\n"),
            "files": {"PLATFORM.BIN": intel, "NEW.ROM": ref_image}, "args": ["NEW.ROM"]},
           "alarm", ERASE_BEGINS)
    # An AMD part taken for an Intel one: it ignores the status commands and reads its
    # own byte, F0h (ready, erase and program error, VPP fine), where the status should be;
    # a stuck byte keeps it F0h whatever the erase does.
    taken = make.module("TAKEN.BIN", "--ids", "0x89:0x7C", "--block",
                        "0x20000,0,0xFFFC0000,0x22")
    yield (37, "`/A` with a module whose default IDs are the Intel 28F002 BX-T's on an AMD "
           "29F002T whose first byte is stuck at F0h: the status read after the erase "
           "command is that byte, a command-sequence error",
           {"machine": flash_table(contents="", extra='write_enable = "on"\n[flash.faults]\n'
                                   "stuck_bits = [{offset = 0, mask = 0xFF, value = 0xF0}]\n"),
            "files": {"PLATFORM.BIN": taken, "NEW.ROM": ref_image},
            "args": ["/A", "NEW.ROM"], "time_s": 61}, "alarm", ERASE_BEGINS)
    yield (38, "`/MODE=2 /DSS:` with 40 characters for a 32-byte area",
           {"args": ["/MODE=2", "/DSS:" + "S" * 40]}, "reset", IMAGE_LOADED)
    yield (39, "REF-1 on a part holding no BIOS, so the running BIOS names another board "
           "(`[bios] id`): the board's system check refuses it with its own text",
           {"machine": '[bios]\nid = "OTHER-BOARD"\n' + flash_table(contents="")},
           "reset", FLAT_MODE)
    yield (40, "the board's system check takes all of DOS's free memory; collecting the "
           "running BIOS's OEM strings then finds none for their buffers",
           {"files": {"PLATFORM.BIN": hungry, "NEW.ROM": ref_image}, "args": ["NEW.ROM"]},
           "reset", FLAT_MODE)
    yield (41, "`/DO30:X` (OEM strings 0 to 29 exist), refused as the command line is read",
           {"args": ["/DO30:X"]}, "exit", None)
    # A 0.0 block of 12h bytes ends before the OEM fields.
    dmi_00 = make.image("DMI00.ROM", "--typical", "--dmi", "0x3D000,0.0",
                        "--dmi-string", "0x0A,0x3D101,32,OLD", "--set", "0x3D008=1200")
    yield (42, "`/MODE=2 /DO0:X` with an image whose BCPDMI is 0.0, without OEM fields",
           {"files": {"DMI00.ROM": dmi_00}, "args": ["/MODE=2", "/DO0:X", "DMI00.ROM"]},
           "reset", IMAGE_LOADED)
    no_dmi = make.image("NODMI.ROM", "--typical")
    yield (43, "`/MODE=2` with an image without BCPDMI",
           {"files": {"NODMI.ROM": no_dmi}, "args": ["/MODE=2", "NODMI.ROM"]}, "reset",
           IMAGE_LOADED)
    yield (44, "an XMS manager loaded (`[memory_managers] xms`)",
           {"machine": "[memory_managers]\nxms = true\n"}, "exit", MODULE_INSTALLED)
    wrong = make.image("WRONGSUM.ROM", f"@{ROOT / 'boards/ref/image.args'}",
                       "--wrong", "standard")
    yield (45, "`/CS` with an image whose standard 8-bit sum is off by one",
           {"files": {"PLATFORM.BIN": own_module, "WRONGSUM.ROM": wrong},
            "args": ["/CS", "WRONGSUM.ROM"]}, "reset",
           IMAGE_LOADED)
    yield (46, "`/I` with a 260 KB image file for the 256 KB part",
           {"files": {"LONG.ROM": make.data(
               "LONG.ROM", (make.build / "boards/ref/IMAGE.ROM").read_bytes() + bytes(4096))},
            "args": ["/I", "LONG.ROM"]}, "reset", IDENTIFIED)
    dmi_20 = make.image("DMI20.ROM", "--typical", "--dmi", "0x3D000,2.0",
                        "--dmi-string", "0x0A,0x3D101,32,OLD")
    yield (47, "`/MODE=2 /DSS:X` with an image whose BCPDMI is 2.0",
           {"files": {"DMI20.ROM": dmi_20}, "args": ["/MODE=2", "/DSS:X", "DMI20.ROM"]},
           "reset", IMAGE_LOADED)
    older = make.image("OLDER.ROM", f"@{ROOT / 'boards/ref/image.args'}",
                       "--date", "10/01/26")
    yield (48, "`/NOB` with an image dated 10/01/26 over the running BIOS of 11/02/26",
           {"files": {"OLDER.ROM": older}, "args": ["/NOB", "OLDER.ROM"]}, "reset",
           IMAGE_LOADED)
    yield (49, "no real-time clock (`[rtc] state = \"absent\"`)",
           {"machine": '[rtc]\nstate = "absent"\n'}, "exit", VIDEO)


def expected_tail(number, ending, before):
    code = (-number) & 0xFF
    if ending == "alarm":
        return [code, 0xFF, code, 0xFF, code]
    tail = [code, code]
    return ([before, before] if before is not None else []) + tail


def make_cases(build):
    make = Maker(build)
    out = []
    for number, how_reached, fields, ending, before in sorted(cases(make), key=lambda c: c[0]):
        machine = fields.get("machine", "")
        if ending == "alarm":
            machine = f"[limits]\ntime_s = {fields.get('time_s', ALARM_LIMIT_S)}\n" + machine
        case = {
            "case": f"errors/{number:02d}",
            "description": how_reached,
            "machine": machine,
            "files": fields.get("files", {}),
            "args": fields.get("args", []),
            "expect": {
                "how": "time-limit" if ending == "alarm" else ending,
                "status": 124 if ending == "alarm" else (-number) & 0xFF,
                "port80_tail": expected_tail(number, ending, before),
            },
        }
        out.append(case)
    return out


def hex_codes(codes):
    return " ".join(f"{c:02X}" for c in codes)


ENDINGS = {"exit": "back to DOS (`exit`)", "reset": "key, then reset (`reset`)",
           "time-limit": "endless alarm (`time-limit`)"}


def table(results_file, cases_by_name):
    results = {}
    for line in pathlib.Path(results_file).read_text().splitlines():
        if line.strip():
            r = json.loads(line)
            results[r["case"]] = r
    print("| number | message | how the case reaches it | ending | port 0x80 tail | "
          "exit status |")
    print("|---|---|---|---|---|---|")
    for number in range(1, 50):
        message = f"\"{MESSAGES[number]}\""
        if number in UNREACHABLE:
            print(f"| -{number} | {message} | not reached on any machine: "
                  f"{UNREACHABLE[number]} | | | |")
            continue
        case = cases_by_name[f"errors/{number:02d}"]
        r = results.get(case["case"])
        if r is None:
            print(f"| -{number} | {message} | {case['description']} | not run | | |")
            continue
        # The tail the case compares; the runner may report more.
        tail = (r.get("port80_tail") or [])[-len(case["expect"]["port80_tail"]):]
        ending = ENDINGS.get(r["how"], f"`{r['how']}`")
        if not r.get("pass"):
            ending += f" **not as expected: {r.get('why')}**"
        print(f"| -{number} | {message} | {case['description']} | {ending} | "
              f"{hex_codes(tail)} | {r['status']} |")


def add_arguments(parser):
    parser.add_argument("--build", default="build",
                        help="the build folder whose tools make the files (default: build)")
    parser.add_argument("--table", metavar="RESULTS",
                        help="print the README's table of these results instead")


def make(options):
    build = pathlib.Path(options.build)
    all_cases = make_cases(build if build.is_absolute() else ROOT / build)
    if options.table:
        table(options.table, {c["case"]: c for c in all_cases})
        return 0
    sys.stdout.write("".join(json.dumps(c) + "\n" for c in all_cases))
    return 0
