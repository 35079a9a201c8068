"""What the campaign generators share: the reference boards, their descriptions with the
part (and CMOS) kept in the case folder, and single kerfly runs to learn from."""
import json
import pathlib
import re
import subprocess
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent

# The reference boards and the command line of each one's update, as README's "Board
# modules" gives them (qemu_pc passes its socket through to QEMU's flash: not one of them).
BOARDS = {"ref": [], "ref010": [], "ref_pulse": ["/CS"], "ref_bootblock": ["/CS"],
          "ref_4mb": ["/CS"], "ref_dual": ["/CS"]}


def board_machine(board, part_keys=(), cmos=False):
    """The board's description with its part kept in part.bin in the case folder, the
    lines part_keys (e.g. "faults.power_loss_cycle = 5") added to its [[flash]] table,
    and with cmos the CMOS kept in cmos.bin."""
    text = (ROOT / "boards" / board / "machine.toml").read_text(encoding="utf-8")
    lines = text.splitlines()
    flash = [i for i, line in enumerate(lines) if re.match(r"\s*\[\[\s*flash\s*\]\]", line)]
    if len(flash) != 1:
        raise SystemExit(f"boards/{board}/machine.toml: one [[flash]] table expected")
    faults = [i for i, line in enumerate(lines) if re.match(r"\s*\[\s*flash\.faults\s*\]", line)]
    if faults:  # a dotted faults.X key would define that table a second time
        lines[faults[0] + 1:faults[0] + 1] = [k.removeprefix("faults.") for k in part_keys
                                              if k.startswith("faults.")]
        part_keys = [k for k in part_keys if not k.startswith("faults.")]
    lines[flash[0] + 1:flash[0] + 1] = ['contents_file = "part.bin"', *part_keys]
    if cmos:
        rtc = [i for i, line in enumerate(lines) if re.match(r"\s*\[\s*rtc\s*\]", line)]
        if rtc:
            lines.insert(rtc[0] + 1, 'cmos_file = "cmos.bin"')
        else:
            lines += ["[rtc]", 'cmos_file = "cmos.bin"']
    return "\n".join(lines) + "\n"


def tree_name(path):
    """path as a case names it: from the tree's root when it lies in the tree."""
    path = pathlib.Path(path).resolve()
    try:
        return path.relative_to(ROOT).as_posix()
    except ValueError:
        return str(path)


class Kerfly:
    """kerfly runs in one folder that keeps the part and CMOS from run to run."""

    def __init__(self, kerfly="build/kerfly"):
        path = pathlib.Path(kerfly)
        self.kerfly = path if path.is_absolute() else ROOT / path
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="kerfly-make-"))

    def run(self, machine, args):
        """(exit status, trace events, host seconds) of one run on the folder."""
        (self.folder / "machine.toml").write_text(machine, encoding="utf-8")
        trace = self.folder.parent / (self.folder.name + ".trace.jsonl")
        started = time.monotonic()
        done = subprocess.run([str(self.kerfly), "--machine", "machine.toml", "--disk", ".",
                               "--trace", str(trace), "--", *args], cwd=self.folder,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        host_s = time.monotonic() - started
        events = [json.loads(line) for line in trace.read_text(encoding="utf-8").splitlines()]
        trace.unlink()
        return done.returncode, events, host_s

    def forget(self, *names):
        """Deletes these files of the folder, or without names all of them (the part's,
        the CMOS and whatever the run wrote on drive C:, such as a backup)."""
        for path in ([self.folder / n for n in names] if names else self.folder.iterdir()):
            path.unlink(missing_ok=True)

    def close(self):
        import shutil
        shutil.rmtree(self.folder, ignore_errors=True)


def end_of(events):
    return next(e for e in reversed(events) if e.get("ev") == "end")
