"""kill -9 at random host moments of a board's update: state files old or new, never torn.

The part's contents file and the CMOS file must each be the old or the new one.

The old files are what a first run on the case folder left (a read-out, /RO, which
keeps the part as it is); the new ones are what an uninterrupted update leaves after it.
Each case gives its kill moment as a share of the run's host duration, which the case
measures with the same run, uninterrupted, just before (kill_at_fraction): half of the
cases at random over the whole run, the other half within 1.5 % of its end, where the
trace, the part's and the CMOS files are written.
"""
import json
import random
import shutil

import common

KIND = "kills"


def add_arguments(parser):
    parser.add_argument("--board", default="ref_4mb", choices=sorted(common.BOARDS))
    parser.add_argument("--cases", type=int, default=200)
    parser.add_argument("--seed", type=int, default=26)
    parser.add_argument("--out", help="folder for the old and new files (default: "
                        "build/campaigns/BOARD-kills)")
    parser.add_argument("--kerfly", default="build/kerfly")


def make(options):
    board = options.board
    args = common.BOARDS[board]
    machine = common.board_machine(board, cmos=True)
    out = common.ROOT / (options.out or f"build/campaigns/{board}-kills")
    out.mkdir(parents=True, exist_ok=True)
    kerfly = common.Kerfly(options.kerfly)
    try:
        status, events, _ = kerfly.run(machine, ["/RO=OLD.BIN"])
        if status != 0:
            raise SystemExit(f"{board}: the read-out ends {common.end_of(events)['how']} {status}")
        for name in ("part.bin", "cmos.bin"):
            shutil.copyfile(kerfly.folder / name, out / f"old-{name}")
        kerfly.forget("OLD.BIN")
        for _ in range(2):
            for name in ("part.bin", "cmos.bin"):
                shutil.copyfile(out / f"old-{name}", kerfly.folder / name)
            status, events, _ = kerfly.run(machine, args)
            if status != 0:
                raise SystemExit(f"{board}: its update ends {common.end_of(events)['how']} {status}")
            for name in ("part.bin", "cmos.bin"):
                new = (kerfly.folder / name).read_bytes()
                if (out / f"new-{name}").exists() and (out / f"new-{name}").read_bytes() != new:
                    raise SystemExit(f"{board}: two uninterrupted runs leave different {name}")
                (out / f"new-{name}").write_bytes(new)
    finally:
        kerfly.close()
    chance = random.Random(options.seed)
    files = {name: common.tree_name(out / f"old-{name}") for name in ("part.bin", "cmos.bin")}
    for i in range(options.cases):
        if i % 2 == 0:
            fraction = chance.uniform(0, 1.0)
        else:
            fraction = chance.uniform(0.985, 1.015)
        case = {"case": f"{board}/kill/{i:04d}", "machine": machine, "args": args,
                "files": files, "kill_at_fraction": round(fraction, 5),
                "expect": {"part_old_or_new": [files["part.bin"],
                                               common.tree_name(out / "new-part.bin")],
                           "cmos_old_or_new": [files["cmos.bin"],
                                               common.tree_name(out / "new-cmos.bin")]}}
        print(json.dumps(case))
    return 0
