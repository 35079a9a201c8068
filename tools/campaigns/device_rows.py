"""Every device row on a described machine, without a fault and under each fault it can have.

The faults are those that apply to the row's family (FAULTS below, with the reasons).

  tools/campaign make device-rows [--build DIR] [--files DIR] [--rows REGEX]
                                  [--faults NAME,...] > CASES.jsonl
  tools/campaign make device-rows --applicability
  tools/campaign make device-rows --table RESULTS.jsonl

Each case is one board built for its part: a version 2.00 module whose block table
rewrites the whole part one erase block at a time (small sectors grouped into 64 KB
entries where the part's routine erases sector by sector), whose start raises the
chipset's write-enable, VPP and boot-block lines and whose end lowers them; the part
holding an older image; a new image of the part's size on drive C:. kerfly_parts gives
the parts' facts (family, size, sectors, which lines they need) and /DEV each row's
flash algorithm; kerfly_module and
kerfly_image build the module and images into --files (default BUILD/campaigns/
device-rows, named relative to the tree's root so that the cases travel with it).

Every case expects that a run ending in success leaves the part exactly as the new
image; the fault-free, slow-bus and unknown-ID cases also expect their ending, except on
the rows named in BOARD_CANNOT. --applicability prints which fault applies to which
family, and why, as JSON lines; --table counts a run's results by fault and ending, as
a Markdown table.
"""
import json
import pathlib
import random
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent

# The chipset register's bits (README, "Machine descriptions": write_enable, vpp,
# boot_block_unlock) and its port.
WRITE_ENABLE, VPP_12V, BOOT_BLOCK = 0x01, 0x02, 0x04
FLASH_CONTROL_PORT = 0xE8

# Which faults apply to which family, and why. "all" applies to every row; the
# conditions name a row's own facts from kerfly_parts.
FAULTS = {
    "none": ("all", "the baseline: the board and image fit the part"),
    "writes-disabled": ("all", "every socket's write cycles pass the board's write-enable "
                               "line, which this board's start leaves low"),
    "vpp-low": ("vpp pin", "only parts with a VPP pin: 12 V parts the board switches, and "
                           "status-register parts, which sense VPP (SR.3) even when tied to "
                           "the supply; JEDEC, page-write and SST 28 parts have none"),
    "boot-block-locked": ("locked sectors", "only parts with blocks the board unlocks "
                                            "(12 V on RP#, WP#/TBL# high): Intel-style boot "
                                            "blocks and firmware hubs"),
    "stuck-bit": ("all", "a cell that cannot change can happen in any array"),
    "weak-bit": ("all", "a cell that loses its charge can happen in any array"),
    "program-never-completes": ("all", "every family programs by an internal operation or "
                                       "pulse that can fail to reach its data"),
    "erase-never-completes": ("all", "every family erases (a block, the chip, or within a "
                                     "page write) by an operation that can fail"),
    "transient-failures": ("all", "any program or erase operation can fail once and then "
                                  "work; without /R the first failure ends the run"),
    "transient-retry": ("all", "the same with /R3, which runs the plan again"),
    "unknown-ids": ("all", "any part can answer IDs that no row of the list has"),
    "slow-bus": ("all", "any socket can be slow; every wait must still end"),
}

FAMILY_REASON = {
    "jedec": "embedded algorithms behind unlock cycles, 5 V or 3 V only: no VPP pin",
    "page_write": "page loads with software data protection, 5 V only: no VPP pin",
    "intel_status": "write state machine with a status register that reports VPP low",
    "quick_pulse": "12 V program and erase pulses: VPP from the board",
    "embedded_12v": "12 V single-cycle commands with embedded algorithms: VPP from the board",
    "sst_byte_program": "SST 28SF040: 5 V only, no VPP pin",
    "macronix_auto_12v": "MX28F2000: 12 V automatic program and erase: VPP from the board",
    "sst_status": "SST 28LF040: 5 V only, no VPP pin",
}

VPP_PIN_FAMILIES = {"intel_status", "quick_pulse", "embedded_12v", "macronix_auto_12v"}

# A maker/device pair no row of the list has (its makers are listed in kerfly_parts).
UNKNOWN_MAKER, UNKNOWN_DEVICE = 0x12, 0x34


def applies(fault, part):
    condition = FAULTS[fault][0]
    if condition == "all":
        return True
    if condition == "vpp pin":
        return part["family"] in VPP_PIN_FAMILIES
    if condition == "locked sectors":
        return bool(part["locked_sectors"])
    raise ValueError(condition)


def run(command):
    subprocess.run([str(c) for c in command], check=True, stdout=subprocess.DEVNULL)


def slug(name):
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")


# The algorithms whose erase routine walks the entry sector by sector (4 KB, 1 KB, 512 and
# 256-byte sectors); every other one erases the one block at the entry's address.
SECTOR_WALKING_ALGORITHMS = {20, 22, 17, 6}


def blocks(part):
    """The block table: one entry per erase block from the part's bottom; where the
    routine walks small sectors itself, 64 KB of them an entry."""
    base = (1 << 32) - part["size"]
    walks = part["algorithm"] in SECTOR_WALKING_ALGORITHMS
    entries, offset = [], 0
    for count, size in part["sectors"]:
        group = max(1, 0x10000 // size) if walks else 1
        for first in range(0, count, group):
            length = size * min(group, count - first)
            entries.append((length, offset, base + offset))
            offset += length
    return entries


# The flash algorithms that drive the part a word at a time: such a board wires the x16
# part for words; every other algorithm drives an x16 part in byte mode.
WORD_ALGORITHMS = {16, 21}

# The read-ID sequences write up to 0xAAAA above their base, which must stay below 4 GB:
# a smaller part is also decoded below 1 MB, where the board reads its IDs.
LONGEST_UNLOCK = 0xAAAA


def legacy(part):
    return (1 << 32) - part["size"] + LONGEST_UNLOCK > 0xFFFFFFFF


def id_addresses(part):
    """The command base and ID address the board hands the read-ID sequence: the device
    code where the part puts it (an x16 part in byte mode at byte 2, a bank-2 part 0x100
    above the base, which the bank routine adds itself)."""
    base = (1 << 20 if legacy(part) else 1 << 32) - part["size"]
    layout = part["id_layout"]
    if layout == "x16_byte_mode":
        return base, base + 2
    if layout == "continuation":
        return base, base
    return base, base + 1


def module_file(build, files, part, raised):
    key = "%s-%02x" % (slug(part["name"]), raised)
    path = files / ("module-%s.bin" % key)
    command = [build / "kerfly_module", path, "--rom-size", hex(part["size"]),
               "--id-addresses", "%#x:%#x" % id_addresses(part), "--description", "ROWS",
               "--image-name", "NEW.ROM",
               # mov al, lines / out 0E8h, al / retf: the start raises, the end lowers.
               "--proc", "init=B0%02XE6%02XCB" % (raised, FLASH_CONTROL_PORT),
               "--proc", "exit=B000E6%02XCB" % FLASH_CONTROL_PORT]
    # Quick-pulse parts are programmed to 00h before each erase, as their sheets ask.
    steps = 0x23 if part["family"] == "quick_pulse" else 0x22
    for size, image, flash in blocks(part):
        command += ["--block", "%#x,%#x,%#x,%#x" % (size, image, flash, steps)]
    run(command)
    return path


def image_file(build, files, size, which):
    """A typical image (a plain one below 64 KB) whose lower half is pseudo-random, as
    compressed code is, so that every block changes between the old and the new."""
    path = files / ("%s-%dk.rom" % (which, size // 1024))
    date = "12/16/26" if which == "new" else "01/05/25"
    if size >= 0x10000:
        run([build / "kerfly_image", path, "--size", str(size), "--typical", "--date", date])
    else:
        run([build / "kerfly_image", path, "--size", str(size), "--text", "0x100=" + date])
    data = bytearray(path.read_bytes())
    noise = random.Random("%s-%d" % (which, size))
    for i in range(size // 2):
        if data[i] == 0xFF:
            data[i] = noise.randrange(256)
    path.write_bytes(bytes(data))
    return path, bytes(data)


def bit_at(image, start, want_zero):
    """An offset from start on and one bit of it: a 0 bit of the image when want_zero,
    else any bit, with the bit's value in the image."""
    for offset in range(start, len(image)):
        byte = image[offset]
        for bit in range(8):
            if not want_zero or not byte & (1 << bit):
                return offset, 1 << bit, (byte >> bit) & 1
    raise ValueError("no such bit")


def fault_keys(fault, image):
    size = len(image)
    if fault == "writes-disabled":
        return ['write_enable = "chipset"']
    if fault == "vpp-low":
        return ["faults.vpp_low = true"]
    if fault == "boot-block-locked":
        return ['boot_block_unlock = "off"']
    if fault == "stuck-bit":
        offset, mask, value = bit_at(image, size // 4 + 17, False)
        # Stuck at the opposite of what the image needs there.
        return ["faults.stuck_bits = [{offset = %#x, mask = %#x, value = %#x}]"
                % (offset, mask, 0 if value else mask)]
    if fault == "weak-bit":
        offset, mask, _ = bit_at(image, size // 2 - 256, True)
        return ["faults.weak_bits = [{offset = %#x, mask = %#x}]" % (offset, mask)]
    if fault == "program-never-completes":
        return ["faults.program_never_completes = true"]
    if fault == "erase-never-completes":
        return ["faults.erase_never_completes = true"]
    if fault == "transient-failures":
        return ["faults.transient_failures = 1"]
    if fault == "transient-retry":
        return ["faults.transient_failures = 2"]
    if fault == "unknown-ids":
        return ["maker_id = %#x" % UNKNOWN_MAKER, "device_id = %#x" % UNKNOWN_DEVICE]
    if fault == "slow-bus":
        return ["bus_cycle_ns = 10000"]
    return []


def machine(part, fault, image):
    lines = ['name = "device rows: %s, %s"' % (part["name"], fault),
             "[dos]",
             "files = {}",
             "[[flash]]",
             'part = "%s"' % part["name"],
             'initial_contents = "OLD.ROM"',
             'contents_file = "part.bin"']
    if legacy(part):
        lines.append("legacy = true")
    if part["family"] == "page_write":
        # A part flashed once with the protected write sequence keeps protection on; an
        # unprotected one takes the table walk's read-ID commands as data.
        lines.append('sdp = "on"')
    if part["algorithm"] in WORD_ALGORITHMS:
        lines.append("data_width = 16")
    return "\n".join(lines + fault_keys(fault, image)) + "\n"


def relative(path):
    path = path.resolve()
    try:
        return str(path.relative_to(ROOT))
    except ValueError:
        return str(path)


# Rows this board cannot rewrite even without a fault, and why; their cases expect only
# that no run ends in success with other bytes.
BOARD_CANNOT = {
    "ATMEL 49F001": "its 64 KB sector takes the sheet's 10 s erase cycle; the sector erase "
                    "gives up after about 3.5 s (-35)",
    "ATMEL 49F010": "the part erases only as a whole and refuses the sector erase of its "
                    "row's algorithm 2 (-35)",
    "Intel 28F400 B3": "the table walk reads 89h/94h at byte 2 of the x16 part, the IDs of "
                       "the 28F001 BX-T row, before it reaches the row's own word read; the "
                       "512 KB plan is then refused for a 128 KB part (-46)",
    "SST 28SF040/28VF040A": "the part powers up software-protected and this board's start "
                            "does not unprotect it (-35)",
}


def expectations(part, fault, new_path):
    expect = {"part": relative(new_path), "success_means_exact": True}
    if part["name"] in BOARD_CANNOT and fault != "unknown-ids":
        return expect
    if fault in ("none", "slow-bus"):
        # The part works, only slower: the update must go through.
        expect.update(how="exit", status=0)
    elif fault == "unknown-ids":
        # No row reads back its own IDs: error -28, back to DOS under /EXIT.
        expect.update(how="exit", status=256 - 28)
    return expect


DEV_ROW = re.compile(r"^\s*([0-9a-f]{2})h\s+([0-9a-f]{2})h\s+(\d+)\s+(\d+)\s+(.*?)\s+"
                     r"(?:Alpha|Beta|Production) Release", re.M)


def parts(build):
    """kerfly_parts' rows, each with the flash algorithm /DEV gives its row."""
    out = subprocess.run([str(build / "kerfly_parts")], check=True, capture_output=True,
                         text=True).stdout
    rows = [json.loads(line) for line in out.splitlines()]
    listing = subprocess.run([str(build / "kerfly"), "--keys", ",".join(["Space"] * 7), "/DEV"],
                             capture_output=True, text=True, cwd=build).stdout
    listed = DEV_ROW.findall(listing)
    if len(listed) != len(rows):
        raise SystemExit("device-rows: /DEV lists %d rows, kerfly_parts %d"
                         % (len(listed), len(rows)))
    for part, (_, _, algorithm, _, name) in zip(rows, listed):
        if " ".join(name.split()).lower() != part["name"].lower():
            raise SystemExit("device-rows: /DEV row %r is not %r" % (name, part["name"]))
        part["algorithm"] = int(algorithm)
    return rows


KIND = "device-rows"


def add_arguments(parser):
    parser.add_argument("--build", default=str(ROOT / "build"), help="the build folder")
    parser.add_argument("--files", help="where modules and images go (default "
                        "BUILD/campaigns/device-rows)")
    parser.add_argument("--rows", help="only the rows whose name matches this regex")
    parser.add_argument("--faults", help="only these faults, comma-separated")
    parser.add_argument("--applicability", action="store_true",
                        help="print which fault applies to which family, and why")
    parser.add_argument("--table", metavar="RESULTS", help="count these results by fault "
                        "and ending")


def ending(result):
    how, status = result.get("how"), result.get("status")
    if how == "exit" and status == 0:
        return "success"
    if how == "exit" and isinstance(status, int) and status > 128:
        return "error %d" % (status - 256)
    return "%s %s" % (how, status)


def table(path, out):
    results = [json.loads(line) for line in open(path, encoding="utf-8") if line.strip()]
    cells, endings, faults = {}, {}, []
    wrong = hangs = 0
    for r in results:
        fault = r["case"].rsplit("/", 1)[-1]
        if fault not in faults:
            faults.append(fault)
        e = ending(r)
        endings[e] = endings.get(e, 0) + 1
        cells[fault, e] = cells.get((fault, e), 0) + 1
        wrong += e == "success" and r.get("exact") is not True
        hangs += r.get("how") in ("time-limit", "host-time-limit")
    columns = sorted(endings, key=lambda e: (e != "success", -endings[e], e))
    out.write("| fault | cases | " + " | ".join(columns) + " |\n")
    out.write("|---|---:|" + "---:|" * len(columns) + "\n")
    for fault in sorted(faults, key=lambda f: list(FAULTS).index(f) if f in FAULTS else 99):
        row = [str(cells.get((fault, e), "")) for e in columns]
        out.write("| %s | %d | %s |\n" % (fault, sum(cells.get((fault, e), 0) for e in columns),
                                          " | ".join(row)))
    out.write("\n%d cases; %d ended in success with a part unlike the image; %d reached the "
              "time limit; %d failed an expectation; host time %.1f s in all\n"
              % (len(results), wrong, hangs, sum(1 for r in results if r.get("pass") is False),
                 sum(r.get("host_s") or 0 for r in results)))
    return 0


def make(options):
    out = sys.stdout
    if options.table:
        return table(options.table, out)
    build = pathlib.Path(options.build).resolve()
    rows = parts(build)
    if options.rows:
        rows = [p for p in rows if re.search(options.rows, p["name"], re.I)]
    faults = list(FAULTS)
    if options.faults:
        faults = options.faults.split(",")
        unknown = [f for f in faults if f not in FAULTS]
        if unknown:
            sys.stderr.write("device-rows: unknown fault %s (known: %s)\n"
                             % (", ".join(unknown), ", ".join(FAULTS)))
            return 2
    if options.applicability:
        for family, reason in FAMILY_REASON.items():
            members = [p for p in rows if p["family"] == family]
            found = [f for f in faults if any(applies(f, p) for p in members)]
            out.write(json.dumps({"family": family, "reason": reason, "rows": len(members),
                                  "faults": found}) + "\n")
        for fault in faults:
            out.write(json.dumps({"fault": fault, "applies": FAULTS[fault][0],
                                  "reason": FAULTS[fault][1]}) + "\n")
        for name, reason in BOARD_CANNOT.items():
            out.write(json.dumps({"row": name, "board_cannot": reason}) + "\n")
        return 0

    files = pathlib.Path(options.files).resolve() if options.files else \
        build / "campaigns" / "device-rows"
    files.mkdir(parents=True, exist_ok=True)
    images, modules = {}, {}
    seen = {}
    for part in rows:
        size = part["size"]
        if size not in images:
            images[size] = (image_file(build, files, size, "new"),
                            image_file(build, files, size, "old")[0])
        (new_path, new_bytes), old_path = images[size]
        base = slug(part["name"])
        seen[base] = seen.get(base, 0) + 1
        if seen[base] > 1:
            base += "-%d" % seen[base]
        for fault in faults:
            if not applies(fault, part):
                continue
            raised = WRITE_ENABLE | VPP_12V | BOOT_BLOCK
            if fault == "writes-disabled":
                raised &= ~WRITE_ENABLE
            key = (part["name"], raised)
            if key not in modules:
                modules[key] = module_file(build, files, part, raised)
            case = {
                "case": "rows/%s/%s" % (base, fault),
                "machine": machine(part, fault, new_bytes),
                "files": {"PLATFORM.BIN": relative(modules[key]),
                          "NEW.ROM": relative(new_path),
                          "OLD.ROM": relative(old_path)},
                "args": ["/EXIT"] + (["/R3"] if fault == "transient-retry" else []) +
                        ["NEW.ROM"],
                "expect": expectations(part, fault, new_path),
            }
            out.write(json.dumps(case) + "\n")
    return 0
