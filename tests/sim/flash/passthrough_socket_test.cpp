// The pass-through socket against a file standing in for the host's /dev/mem: the cycles
// that reach the window are the program's, one for one and in order, the same a simulated
// part receives on the same run; virtual time never runs ahead of the host's clock; ports
// named in the description reach the host's (here a stand-in) and no others.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "machine/memory.h"
#include "run/run_sequence.h"
#include "sim/board/chipset.h"
#include "sim/config/built_in_modules.h"
#include "sim/flash/flash_socket.h"
#include "sim/machine/host_pacer.h"
#include "support/temporary_folder.h"
#include "support/test_machine.h"

namespace kerfly::sim {
namespace {

using testing::read_file_bytes;
using testing::TemporaryFolder;
using testing::write_file_bytes;
using Cycles = std::vector<flash::SocketCycle>;

constexpr std::uint32_t WINDOW_SIZE = 0x40000;
constexpr std::uint32_t WINDOW_BASE = 0u - WINDOW_SIZE;  // where the processor sees it

// The host's ports as the tests observe them: what was opened, written and read.
class StandInPorts final : public HostPorts {
  public:
    void open(std::uint16_t port) override { opened.push_back(port); }
    std::uint8_t in8(std::uint16_t port) override {
        accesses.push_back({false, port, registers[port]});
        return registers[port];
    }
    void out8(std::uint16_t port, std::uint8_t value) override {
        accesses.push_back({true, port, value});
        registers[port] = value;
    }
    struct Access {
        bool write;
        std::uint16_t port;
        std::uint8_t value;
        friend bool operator==(const Access&, const Access&) = default;
    };
    std::vector<std::uint16_t> opened;
    std::vector<Access> accesses;
    std::map<std::uint16_t, std::uint8_t> registers;
};

// A file window of the reference part's size holding bytes, at offset `address` of the file.
FlashConfig file_window(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                        std::uint64_t address = 0) {
    std::string contents(address, '\xCC');
    contents.append(bytes.begin(), bytes.end());
    write_file_bytes(file, contents);
    FlashConfig f;
    f.part = "AMD 29F002T";
    f.passthrough = PassthroughWindow{file, address, static_cast<std::uint32_t>(bytes.size())};
    return f;
}

// What the host sees of the file now, read past the mapping.
std::uint8_t file_byte(const std::filesystem::path& file, std::uint64_t at) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    std::uint8_t b = 0;
    EXPECT_EQ(::pread(fd, &b, 1, static_cast<off_t>(at)), 1);
    ::close(fd);
    return b;
}

struct PassthroughMachine {
    explicit PassthroughMachine(MachineConfig config)
        : access{ports}, t(std::move(config), &access) {}
    StandInPorts ports;
    HostAccess access;
    testing::TestMachine t;
    flash::FlashSocket& socket() { return *t.machine.flash_sockets().at(0); }
};

TEST(PassthroughSocket, each_cycle_is_one_access_of_its_width_made_when_the_program_makes_it) {
    const TemporaryFolder folder;
    const auto file = folder / "mem";
    std::vector<std::uint8_t> bytes(WINDOW_SIZE, 0xFF);
    bytes[0x100] = 0x34;
    bytes[0x101] = 0x12;
    MachineConfig c;
    c.flash = {file_window(file, bytes, 0x3000)};
    c.flash[0].write_enable = BoardLine::on;
    c.flash[0].data_width = 16;
    c.flash[0].legacy = true;
    PassthroughMachine m(c);
    m.socket().log_cycles(true);
    std::vector<std::uint8_t> seen_by_host;
    const RunEnd end = m.t.run([&](Program& p) {
        enter_flat_mode(p);
        Hardware& hw = p.hw;
        // A write reaches the file before the next cycle; the same value twice is two
        // writes, the same address read twice is two reads.
        hw.write8(WINDOW_BASE + 0x5555, 0xAA);
        seen_by_host.push_back(file_byte(file, 0x3000 + 0x5555));
        hw.write8(WINDOW_BASE + 0x5555, 0xAA);
        (void)hw.read8(WINDOW_BASE + 0x5555);
        (void)hw.read8(WINDOW_BASE + 0x5555);
        (void)hw.read16(WINDOW_BASE + 0x100);
        hw.write16(WINDOW_BASE + 0x200, 0xBEEF);
        seen_by_host.push_back(file_byte(file, 0x3000 + 0x201));
        // The legacy window is the part's top 128 KB.
        (void)hw.read8(0xFFFF0);
    });
    EXPECT_EQ(end.how, RunEnd::How::returned) << end.message;
    EXPECT_EQ(seen_by_host, (std::vector<std::uint8_t>{0xAA, 0xBE}));
    const Cycles expected = {
        {true, false, 0x5555, 0xAA},   {true, false, 0x5555, 0xAA},  {false, false, 0x5555, 0xAA},
        {false, false, 0x5555, 0xAA},  {false, true, 0x100, 0x1234}, {true, true, 0x200, 0xBEEF},
        {false, false, 0x3FFF0, 0xFF},
    };
    EXPECT_EQ(m.socket().cycle_log(), expected);
}

TEST(PassthroughSocket, writes_the_chipset_keeps_closed_never_reach_the_window) {
    const TemporaryFolder folder;
    const auto file = folder / "mem";
    MachineConfig c;
    c.flash = {file_window(file, std::vector<std::uint8_t>(WINDOW_SIZE, 0xFF))};
    PassthroughMachine m(c);
    m.t.run([&](Program& p) {
        enter_flat_mode(p);
        p.hw.write8(WINDOW_BASE + 1, 0x11);
        p.hw.out8(0x00E8, Chipset::FLASH_WRITE_ENABLE);
        p.hw.write8(WINDOW_BASE + 2, 0x22);
    });
    EXPECT_EQ(file_byte(file, 1), 0xFF);
    EXPECT_EQ(file_byte(file, 2), 0x22);
}

// Two runs of the same utility command on the reference machine, one with its simulated
// part and one with a file window, both holding the same bytes at power-on.
struct TwinRuns {
    TwinRuns(const std::vector<std::string>& arguments, std::vector<std::uint8_t> contents) {
        const auto run = [&](const FlashConfig& flash, const std::filesystem::path& disk) {
            std::filesystem::create_directories(disk);
            MachineConfig c;
            c.flash = {flash};
            c.disk_dir = disk;
            c.arguments = arguments;
            StandInPorts ports;
            // A host clock whose waits end at once: the window run, whose polls of plain
            // bytes run on into time-outs, then takes no host seconds.
            HostAccess access{ports, {[] { return std::uint64_t{1} << 62; }, [](std::uint64_t) {}}};
            Machine machine(c, &access);
            Program program(machine);
            machine.flash_sockets().at(0)->log_cycles(true);
            (void)run_program(machine, program, [](Program& p) { run_flash_update(p); });
            return machine.flash_sockets().at(0)->cycle_log();
        };
        FlashConfig part = reference_flash_part();
        part.initial_built_in.clear();
        part.initial_contents = folder / "part.bin";
        write_file_bytes(part.initial_contents, {contents.begin(), contents.end()});
        simulated = run(part, simulated_disk);
        window = run(file_window(folder / "mem", contents), window_disk);
    }
    TemporaryFolder folder;
    std::filesystem::path simulated_disk = folder / "simulated";
    std::filesystem::path window_disk = folder / "window";
    Cycles simulated;
    Cycles window;
};

std::vector<std::uint8_t> current_bios() {
    const std::span<const std::uint8_t> current = built_in_file("ref/CURRENT.ROM");
    return {current.begin(), current.end()};
}

TEST(PassthroughSocket, a_read_out_makes_the_same_cycles_to_the_window_as_to_the_simulated_part) {
    TwinRuns runs({"/RO=OUT.BIN"}, current_bios());
    ASSERT_GE(runs.simulated.size(), WINDOW_SIZE);
    EXPECT_TRUE(runs.window == runs.simulated) << runs.window.size() << " cycles to the window, "
                                               << runs.simulated.size() << " to the part";
    EXPECT_EQ(read_file_bytes(runs.window_disk / "OUT.BIN"),
              read_file_bytes(runs.simulated_disk / "OUT.BIN"));
}

// A file takes no commands, so an update sees plain bytes where the part shows its status:
// the runs agree cycle for cycle up to the first read answered differently, and that read
// is the same cycle in both. The file's first bytes are the part's ID codes, so the flash-ID
// read agrees and the stretch goes on into the update.
TEST(PassthroughSocket, an_update_makes_the_same_cycles_until_the_first_read_answered_otherwise) {
    std::vector<std::uint8_t> contents = current_bios();
    contents[0] = 0x01;  // AMD
    contents[1] = 0xB0;  // 29F002T
    TwinRuns runs({"REF.ROM"}, contents);
    std::size_t i = 0;
    while (i < runs.window.size() && i < runs.simulated.size() &&
           runs.window[i] == runs.simulated[i]) {
        ++i;
    }
    ASSERT_LT(i, runs.window.size());
    ASSERT_LT(i, runs.simulated.size());
    const flash::SocketCycle& w = runs.window[i];
    const flash::SocketCycle& s = runs.simulated[i];
    EXPECT_TRUE(!w.write && !s.write && w.word == s.word && w.offset == s.offset)
        << "cycle " << i << " differs in more than its answer";
    std::size_t writes = 0;
    for (std::size_t k = 0; k < i; ++k) writes += runs.window[k].write ? 1 : 0;
    EXPECT_GE(writes, 3u) << "the agreeing stretch holds no command";
}

}  // namespace
}  // namespace kerfly::sim
