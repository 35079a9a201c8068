// The supported-device table as data, its lookups and its record's byte layout.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "flash/algorithms.h"
#include "flash/identify.h"
#include "ground/program.h"

namespace kerfly {
namespace {

const FlashState table_only{};

TEST(DeviceTable, holds_130_rows_then_empty_slots_to_the_end) {
    const DeviceTable& table = table_only.device_table;
    for (std::size_t slot = 0; slot < DEVICE_TABLE_SLOTS; ++slot) {
        const FlashDevice& d = table[slot];
        if (slot < BUILTIN_DEVICE_COUNT) {
            EXPECT_NE(d.maker_id, 0) << slot;
            EXPECT_NE(d.part_id, 0) << slot;
            const std::size_t length = device_row_name(d).size();
            EXPECT_TRUE(length == 19 || length == 20) << slot;
            EXPECT_LT(d.algorithm, ALGORITHM_COUNT) << slot;
            EXPECT_LE(d.support, 2) << slot;
        } else {
            EXPECT_EQ(d.maker_id, 0) << slot;
            EXPECT_EQ(d.part_id, 0) << slot;
        }
        for (std::uint8_t b : d.reserved) EXPECT_EQ(b, 0) << slot;
    }
    EXPECT_EQ(device_row_name(table[130]), std::string(19, ' '));
    EXPECT_EQ(device_row_name(table[110]), "SST 28SF040/28VF040A");
}

TEST(DeviceTable, a_repeated_id_pair_finds_its_first_row) {
    struct Case {
        std::uint8_t maker, part;
        std::int16_t slot;
        const char* name;
    };
    const Case cases[] = {
        {0x01, 0xB0, 7, "AMD    29F002T     "},
        {0x1F, 0x35, 22, "ATMEL  29LV010     "},
        {0x1F, 0x0B, 28, "ATMEL  49F020      "},
        {0x89, 0x98, 69, "Intel  28F008 BV   "},
        {0x89, 0xA6, 72, "Intel  28F008 S5   "},
        {0x89, 0xAA, 76, "Intel  28F016 S5   "},
        {0x40, 0x03, 98, "Mosel V29C51004T   "},
        {0xBF, 0x04, 110, "SST 28SF040/28VF040A"},
        {0x01, 0x51, 129, "AMD    29F200T     "},
        {0x00, 0x00, -1, "Not Found"},
        {0x01, 0x99, -1, "Not Found"},
    };
    for (const Case& c : cases) {
        const std::int16_t slot = find_device(table_only, c.maker, c.part);
        EXPECT_EQ(slot, c.slot) << int(c.maker) << "/" << int(c.part);
        EXPECT_EQ(device_name(table_only, slot), c.name);
    }
}

TEST(DeviceTable, names_and_sizes_outside_the_used_slots_are_not_found) {
    for (std::int16_t index : {-1, 130, 135, 136, 0x7FFF}) {
        EXPECT_EQ(device_name(table_only, index), "Not Found") << index;
        EXPECT_EQ(device_size_kb(table_only, index), 0) << index;
    }
    EXPECT_EQ(device_size_kb(table_only, 18), 4096);
}

// The record is also a module's device row: the offsets are a file format.
TEST(FlashDevice, thirty_five_bytes_round_trip_with_a_name_of_twenty) {
    std::array<std::uint8_t, FLASH_DEVICE_BYTES> bytes{};
    bytes[0] = 0xBF;
    bytes[1] = 0x04;
    bytes[2] = 0x06;
    bytes[4] = 0x00;
    bytes[5] = 0x02;
    const std::string name = "SST 28SF040/28VF040A";
    std::copy(name.begin(), name.end(), bytes.begin() + 6);
    bytes[27] = 0x77;  // reserved: kept, never read
    bytes[34] = 2;
    const FlashDevice d = decode_flash_device(bytes);
    EXPECT_EQ(d.maker_id, 0xBF);
    EXPECT_EQ(d.algorithm, 6);
    EXPECT_EQ(d.size_kb, 512);
    EXPECT_EQ(device_row_name(d), name);
    EXPECT_EQ(d.support, 2);
    EXPECT_EQ(encode_flash_device(d), bytes);
}

// Rows whose program routine ignores the step must never get the zero source with a
// step of 0; they have no zero operation.
TEST(AlgorithmTable, step_ignoring_programs_have_no_zero_operation) {
    for (std::size_t row : {5u, 6u, 12u, 21u, 23u}) {
        EXPECT_EQ(algorithm_table[row].zero, &no_flash_op) << row;
    }
    for (std::size_t row = 0; row < ALGORITHM_COUNT; ++row) {
        const AlgorithmOps& ops = algorithm_table[row];
        EXPECT_NE(ops.erase, nullptr);
        EXPECT_NE(ops.program, &no_flash_op) << row;
        EXPECT_NE(ops.read_id, nullptr);
    }
}

}  // namespace
}  // namespace kerfly
