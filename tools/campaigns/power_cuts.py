"""Power cuts at evenly spread bus cycles of a board's update, each with its recovery.

Each cut is followed by the recovery the post-mortem advises.

The board's update runs once without faults: its part's contents are the golden file
every case must end with, and the last bus cycle to the part that a cut still stops
(found by bisection) is the update's length in cycles. The cases cut the power at
--cases cycles spread evenly from the first to that last one.
"""
import json
import pathlib
import shutil

import common

KIND = "power-cuts"


def add_arguments(parser):
    parser.add_argument("--board", required=True, choices=sorted(common.BOARDS))
    parser.add_argument("--cases", type=int, default=1000)
    parser.add_argument("--args", nargs="*", help="the update's command line (default: "
                        "the board's own update)")
    parser.add_argument("--out", help="folder for the golden file (default: "
                        "build/campaigns/BOARD)")
    parser.add_argument("--kerfly", default="build/kerfly")


def cuts(board, args, kerfly, cycle):
    status, events, _ = kerfly.run(common.board_machine(
        board, [f"faults.power_loss_cycle = {cycle}"]), args)
    kerfly.forget()
    return status == 123


def make(options):
    board = options.board
    args = common.BOARDS[board] if options.args is None else options.args
    out = common.ROOT / (options.out or f"build/campaigns/{board}")
    out.mkdir(parents=True, exist_ok=True)
    kerfly = common.Kerfly(options.kerfly)
    try:
        status, events, _ = kerfly.run(common.board_machine(board), args)
        end = common.end_of(events)
        if status != 0:
            raise SystemExit(f"{board}: its update ends {end['how']} {status}, not in success")
        golden = out / "golden-part.bin"
        shutil.copyfile(kerfly.folder / "part.bin", golden)
        kerfly.forget()
        low, high = 1, 2
        while cuts(board, args, kerfly, high):
            low, high = high, high * 2
        while high - low > 1:
            middle = (low + high) // 2
            if cuts(board, args, kerfly, middle):
                low = middle
            else:
                high = middle
    finally:
        kerfly.close()
    last = low
    count = options.cases
    for i in range(count):
        cycle = 1 + (i * (last - 1)) // max(count - 1, 1)
        case = {"case": f"{board}/cut/{i:06d}",
                "machine": common.board_machine(board, [f"faults.power_loss_cycle = {cycle}"]),
                "args": args, "cut_cycle": cycle, "recovery": {"follow_advice": True},
                "expect": {"part": common.tree_name(golden), "how": end["how"], "status": 0}}
        print(json.dumps(case))
    return 0
