// The flash parts the utility knows, in the order lookups walk them. Where an ID pair
// repeats, only its first row is ever chosen; the later ones are listed by /DEV.
#include "ground/flash_device.h"

#include <algorithm>
#include <cstring>

namespace kerfly {

namespace {

struct BuiltinRow {
    std::uint8_t maker_id;
    std::uint8_t part_id;
    std::uint16_t algorithm;
    std::uint16_t size_kb;
    const char* name;
    std::uint8_t support;
};

// clang-format off
constexpr BuiltinRow builtin_rows[BUILTIN_DEVICE_COUNT] = {
    {0x01, 0xA1, 1, 32, "AMD    28F256      ", 2},  // 0
    {0x01, 0x25, 1, 64, "AMD    28F512      ", 2},  // 1
    {0x01, 0xA2, 0, 128, "AMD    28F010A     ", 2},  // 2
    {0x01, 0xA7, 1, 128, "AMD    28F010      ", 2},  // 3
    {0x01, 0x20, 2, 128, "AMD    29F010      ", 2},  // 4
    {0x01, 0x29, 0, 256, "AMD    28F020A     ", 2},  // 5
    {0x01, 0x2A, 1, 256, "AMD    28F020      ", 2},  // 6
    {0x01, 0xB0, 10, 256, "AMD    29F002T     ", 2},  // 7
    {0x01, 0x34, 10, 256, "AMD    29F002B     ", 2},  // 8
    {0x01, 0xDC, 10, 256, "AMD    29F002BXT   ", 2},  // 9
    {0x01, 0x5D, 10, 256, "AMD    29F002BXB   ", 2},  // 10
    {0x01, 0xB0, 10, 256, "AMD    29F002NT    ", 1},  // 11
    {0x01, 0xB5, 2, 512, "AMD    29LV004     ", 0},  // 12
    {0x01, 0x4F, 2, 512, "AMD    29LV040B    ", 0},  // 13
    {0x01, 0x77, 10, 512, "AMD    29F004BXT   ", 0},  // 14
    {0x01, 0x23, 15, 512, "AMD    29F400      ", 1},  // 15
    {0x01, 0xD6, 15, 512, "AMD    29F800      ", 0},  // 16
    {0x01, 0xA4, 2, 512, "AMD/TI-TMS 29F040  ", 2},  // 17
    {0x01, 0x41, 10, 4096, "AMD    29F032B     ", 0},  // 18
    {0x52, 0xB0, 10, 256, "Alliance   AS29F002", 0},  // 19
    {0x37, 0x86, 2, 512, "AMIC   A29040      ", 0},  // 20
    {0x1F, 0xD5, 3, 128, "ATMEL  29C010      ", 2},  // 21
    {0x1F, 0x35, 3, 128, "ATMEL  29LV010     ", 2},  // 22
    {0x1F, 0x04, 2, 128, "ATMEL  49F001      ", 0},  // 23
    {0x1F, 0x35, 3, 128, "ATMEL  29LV010A    ", 0},  // 24
    {0x1F, 0x17, 2, 128, "ATMEL  49F010      ", 0},  // 25
    {0x1F, 0xDA, 8, 256, "ATMEL  29C020      ", 2},  // 26
    {0x1F, 0xBA, 8, 256, "ATMEL  29LV020     ", 0},  // 27
    {0x1F, 0x0B, 13, 256, "ATMEL  49F020      ", 0},  // 28
    {0x1F, 0x08, 13, 256, "ATMEL  49F002 chip ", 0},  // 29
    {0x1F, 0x99, 18, 256, "ATMEL  49F002 sect.", 0},  // 30
    {0x1F, 0x0B, 13, 256, "ATMEL  49LV020     ", 0},  // 31
    {0x1F, 0xC4, 8, 512, "ATMEL  29LV040A    ", 0},  // 32
    {0x1F, 0xA4, 8, 512, "ATMEL  29C040A     ", 0},  // 33
    {0x1F, 0x12, 13, 512, "ATMEL  49F040T     ", 0},  // 34
    {0x1F, 0x13, 13, 512, "ATMEL  49F040      ", 0},  // 35
    {0xDC, 0x02, 2, 256, "BMI BM29FS020      ", 0},  // 36
    {0xDC, 0x04, 2, 512, "BMI BM29FS040      ", 0},  // 37
    {0xAD, 0x40, 2, 512, "BMI BM29F040       ", 0},  // 38
    {0x1C, 0x04, 24, 512, "EON    EN29F040    ", 0},  // 39
    {0x04, 0x51, 9, 256, "Fujitsu MBM29F200T ", 0},  // 40
    {0x04, 0xB0, 10, 256, "Fujitsu MBM29F002T ", 1},  // 41
    {0x04, 0x23, 15, 512, "Fujitsu MBM29F400T ", 0},  // 42
    {0x04, 0xA4, 2, 512, "Fujitsu MBM29F040C ", 0},  // 43
    {0xAD, 0xB0, 2, 256, "HYUNDAI HY29F002T  ", 0},  // 44
    {0xAD, 0xA4, 2, 512, "HYUNDAI HY29F040AC ", 0},  // 45
    {0xD5, 0xB4, 1, 128, "ISSI   28F010      ", 0},  // 46
    {0xD5, 0xBD, 1, 256, "ISSI   28F020      ", 0},  // 47
    {0x31, 0xB8, 1, 64, "Catalyst  CAT28F512", 0},  // 48
    {0x31, 0x94, 4, 128, "Catalyst  CAT28F001", 0},  // 49
    {0x31, 0xB4, 1, 128, "Catalyst  CAT28F010", 0},  // 50
    {0x31, 0xB1, 1, 192, "Catalyst  CAT28F015", 0},  // 51
    {0x31, 0x7C, 4, 256, "Catalyst  CAT28F002", 0},  // 52
    {0x31, 0xBD, 1, 256, "Catalyst  CAT28F020", 0},  // 53
    {0x89, 0xB9, 1, 32, "Intel  28F256      ", 2},  // 54
    {0x89, 0xB8, 1, 64, "Intel  28F512      ", 2},  // 55
    {0x89, 0xB4, 1, 128, "Intel  28F010      ", 2},  // 56
    {0x89, 0xBD, 1, 256, "Intel  28F020      ", 2},  // 57
    {0x89, 0x94, 4, 128, "Intel  28F001 BX-T ", 2},  // 58
    {0x89, 0x95, 4, 128, "Intel  28F001 BX-B ", 2},  // 59
    {0x89, 0x7C, 4, 256, "Intel  28F002 BX-T ", 2},  // 60
    {0x89, 0x7D, 4, 256, "Intel  28F002 BX-B ", 2},  // 61
    {0x89, 0x74, 4, 256, "Intel  28F200 BX-T ", 2},  // 62
    {0x89, 0x75, 4, 256, "Intel  28F200 BX-B ", 2},  // 63
    {0x89, 0x78, 4, 512, "Intel  28F004 BX-T ", 2},  // 64
    {0x89, 0x79, 4, 512, "Intel  28F004 BX-B ", 2},  // 65
    {0x89, 0xD4, 4, 512, "Intel  28F004 B3   ", 0},  // 66
    {0x89, 0x70, 21, 512, "Intel  28F400 BX-T ", 0},  // 67
    {0x89, 0x71, 4, 512, "Intel  28F400 BX-B ", 2},  // 68
    {0x89, 0x98, 4, 1024, "Intel  28F008 BV   ", 0},  // 69
    {0x89, 0x98, 4, 1024, "Intel  28F008 BE   ", 0},  // 70
    {0x89, 0xD2, 4, 1024, "Intel  28F008 B3   ", 0},  // 71
    {0x89, 0xA6, 4, 1024, "Intel  28F008 S5   ", 0},  // 72
    {0x89, 0xA6, 4, 1024, "Intel  28F008 S3   ", 0},  // 73
    {0x89, 0xA6, 4, 1024, "Intel  28F008 SC   ", 0},  // 74
    {0x89, 0xA2, 4, 1024, "Intel  28F008 SA   ", 0},  // 75
    {0x89, 0xAA, 4, 2048, "Intel  28F016 S5   ", 0},  // 76
    {0x89, 0xAA, 4, 2048, "Intel  28F016 S3   ", 0},  // 77
    {0x89, 0xAA, 4, 2048, "Intel  28F016 SC   ", 0},  // 78
    {0x89, 0xA0, 4, 2048, "Intel  28F016 SA   ", 0},  // 79
    {0x89, 0x90, 21, 2048, "Intel  28F160 B3-T ", 0},  // 80
    {0x89, 0x64, 16, 512, "Intel  28F400 B3   ", 0},  // 81
    {0x89, 0x9C, 4, 512, "Intel  28F800 B5   ", 0},  // 82
    {0x89, 0xAF, 4, 256, "Intel  FWH2        ", 0},  // 83
    {0x89, 0xAD, 4, 512, "Intel  FWH4        ", 0},  // 84
    {0x89, 0xAC, 4, 1024, "Intel  FWH8        ", 0},  // 85
    {0x89, 0x14, 4, 2048, "Intel Strata 16Mbit", 0},  // 86
    {0x89, 0x15, 4, 4096, "Intel Strata 32Mbit", 0},  // 87
    {0x1C, 0xD0, 1, 128, "Mitsubishi  28F101 ", 2},  // 88
    {0xC2, 0x11, 7, 128, "MX 28F1000         ", 2},  // 89
    {0xC2, 0x2A, 11, 256, "MX 28F2000         ", 2},  // 90
    {0xC2, 0x2D, 4, 256, "MX 28F002T         ", 0},  // 91
    {0xC2, 0x18, 10, 128, "MX 29F001T         ", 0},  // 92
    {0xC2, 0xB0, 10, 256, "MX 29F002          ", 0},  // 93
    {0xC2, 0x45, 2, 512, "MX 29F004          ", 0},  // 94
    {0xC2, 0xA4, 2, 512, "MX 29F040          ", 0},  // 95
    {0xC2, 0x36, 10, 256, "MX 29F022T         ", 0},  // 96
    {0x40, 0x02, 17, 256, "Mosel V29C51002T   ", 0},  // 97
    {0x40, 0x03, 22, 512, "Mosel V29C51004T   ", 0},  // 98
    {0x40, 0x03, 22, 512, "Syncmos F29C51004T ", 0},  // 99
    {0x9D, 0x1D, 18, 256, "PMC Pm29F/LV002T   ", 0},  // 100
    {0xB0, 0x32, 14, 256, "Sharp LH28F020     ", 0},  // 101
    {0x20, 0x07, 1, 128, "SGS M28F101        ", 2},  // 102
    {0x20, 0xB0, 10, 256, "SGS M29F002T       ", 2},  // 103
    {0x20, 0xE2, 2, 512, "SGS M29F040B       ", 0},  // 104
    {0x20, 0xD5, 9, 512, "SGS M29F400T       ", 2},  // 105
    {0x20, 0x2C, 4, 512, "SGS M50FW040       ", 0},  // 106
    {0xBF, 0x07, 5, 128, "SST 29EE010/29LE010", 2},  // 107
    {0xBF, 0x10, 12, 256, "SST 29EE020        ", 2},  // 108
    {0xBF, 0x5D, 5, 64, "SST 29EE512        ", 2},  // 109
    {0xBF, 0x04, 6, 512, "SST 28SF040/28VF040A", 2},  // 110
    {0xBF, 0x12, 12, 256, "SST 29LE020        ", 0},  // 111
    {0xBF, 0xB5, 13, 128, "SST 39SF010        ", 0},  // 112
    {0xBF, 0xB6, 20, 256, "SST 39SF020        ", 0},  // 113
    {0xBF, 0xD6, 20, 256, "SST 39VF020        ", 0},  // 114
    {0xBF, 0xD7, 13, 512, "SST 39VF040        ", 0},  // 115
    {0xBF, 0x77, 20, 512, "SST 39SF040P       ", 0},  // 116
    {0xBF, 0xB7, 20, 512, "SST 39SF040        ", 0},  // 117
    {0xBF, 0x04, 19, 512, "SST 28LF040        ", 0},  // 118
    {0xBF, 0x57, 20, 256, "SST 49LF002        ", 0},  // 119
    {0xBF, 0x58, 20, 512, "SST 49LF004        ", 0},  // 120
    {0xBF, 0x59, 20, 1024, "SST 49LF008        ", 0},  // 121
    {0xBF, 0x60, 20, 512, "SST 49LF004A       ", 0},  // 122
    {0xDA, 0x45, 12, 256, "Winbond W29C020    ", 1},  // 123
    {0xDA, 0xB0, 23, 256, "Winbond W49V002    ", 0},  // 124
    {0xDA, 0x32, 23, 256, "Winbond W49V002F   ", 0},  // 125
    {0xDA, 0x0B, 23, 256, "Winbond W49F002    ", 0},  // 126
    {0xDA, 0x46, 8, 512, "Winbond W29C040    ", 0},  // 127
    {0xDA, 0xC1, 5, 128, "Winbond W29EE011   ", 0},  // 128
    {0x01, 0x51, 9, 256, "AMD    29F200T     ", 2},  // 129
};
// clang-format on

constexpr char SPACES[] = "                   ";

DeviceTable make_builtin_table() {
    DeviceTable table{};
    for (std::size_t slot = 0; slot < BUILTIN_DEVICE_COUNT; ++slot) {
        const BuiltinRow& r = builtin_rows[slot];
        FlashDevice& d = table[slot];
        d.maker_id = r.maker_id;
        d.part_id = r.part_id;
        d.algorithm = r.algorithm;
        d.size_kb = r.size_kb;
        std::memcpy(d.name.data(), r.name, std::min(std::strlen(r.name), d.name.size()));
        d.support = r.support;
    }
    for (std::size_t slot = BUILTIN_DEVICE_COUNT; slot < DEVICE_SLOTS_USABLE; ++slot) {
        std::memcpy(table[slot].name.data(), SPACES, sizeof SPACES - 1);
    }
    return table;
}

std::uint16_t u16_at(std::span<const std::uint8_t, FLASH_DEVICE_BYTES> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

}  // namespace

const DeviceTable& builtin_device_table() {
    static const DeviceTable table = make_builtin_table();
    return table;
}

FlashDevice decode_flash_device(std::span<const std::uint8_t, FLASH_DEVICE_BYTES> bytes) {
    FlashDevice d;
    d.maker_id = bytes[0];
    d.part_id = bytes[1];
    d.algorithm = u16_at(bytes, 2);
    d.size_kb = u16_at(bytes, 4);
    std::memcpy(d.name.data(), &bytes[6], d.name.size());
    std::memcpy(d.reserved.data(), &bytes[26], d.reserved.size());
    d.support = bytes[34];
    return d;
}

std::array<std::uint8_t, FLASH_DEVICE_BYTES> encode_flash_device(const FlashDevice& d) {
    std::array<std::uint8_t, FLASH_DEVICE_BYTES> b{};
    b[0] = d.maker_id;
    b[1] = d.part_id;
    b[2] = static_cast<std::uint8_t>(d.algorithm);
    b[3] = static_cast<std::uint8_t>(d.algorithm >> 8);
    b[4] = static_cast<std::uint8_t>(d.size_kb);
    b[5] = static_cast<std::uint8_t>(d.size_kb >> 8);
    std::memcpy(&b[6], d.name.data(), d.name.size());
    std::memcpy(&b[26], d.reserved.data(), d.reserved.size());
    b[34] = d.support;
    return b;
}

std::string_view device_row_name(const FlashDevice& d) {
    const void* nul = std::memchr(d.name.data(), 0, d.name.size());
    const std::size_t length =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - d.name.data())
            : d.name.size();
    return {d.name.data(), length};
}

}  // namespace kerfly
