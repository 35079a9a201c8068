// kerfly_image: writes a BIOS image for tests and experiments.
//   kerfly_image OUT.ROM [options]
// See usage() below and the README. Every sum the blocks describe comes out right unless
// --wrong says otherwise.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "tools/image_builder/image_builder.h"

namespace {

using kerfly::tools::DmiBlock;
using kerfly::tools::DmiString;
using kerfly::tools::ImageBuilder;
using kerfly::tools::Sum;
using kerfly::tools::SysBlock;

const char* const USAGE = R"(usage: kerfly_image OUT.ROM [options]
Writes a BIOS image; options apply in order, and @FILE reads options from a file (one
option and its value a line, # starts a comment).
  --size N                 image size (K and M suffixes; default 256K)
  --fill HEX               the byte everything else is (default FF)
  --typical                a complete image: BCPSYS 3.02, BCPFCP, BCPNVS, extended header,
                           reset vector (size 64K or more, in whole 4K)
  --sys OFFSET[,M.m]       the BCPSYS block (default version 3.02)
  --date TEXT, --time TEXT, --part-number TEXT
  --standard-start OFFSET, --extended-start OFFSET, --data-segment SEG
  --nvs OFFSET,AREA,LENGTH the BCPNVS block and its area
  --post OFFSET,RANGE,KB   the BCPOST block and its range
  --fcp OFFSET,TAIL        the BCPFCP block and the tail the sums leave out
  --ext-header OFFSET[,notags]
  --dmi OFFSET[,M.m]       the BCPDMI block (default version 2.1)
  --dmi-string FIELD,AREA,CAPACITY,TEXT   one string area and its pointer (repeat)
  --dmi-oem-table OFFSET   the OEM string pointer table (its count: the --dmi-oem given)
  --dmi-oem AREA,CAPACITY,TEXT            one OEM string area, in table order (repeat)
  --dmi-uuid OFFSET,HEX    the UUID area: 32 hex digits, then its balance byte
  --set OFFSET=HEX         raw bytes
  --text OFFSET=TEXT       the text's bytes, no terminating zero
  --reset-vector SEG:OFF   jmp far at 16 bytes before the end
  --swap MASK              sums as a board swapping these address lines reads them
  --balance standard|extended|post=OFFSET   where that sum's balance goes
  --wrong standard|extended|post            leave that sum off by one
Numbers take C notation (0x for hexadecimal).
  kerfly_image --help | --version   this text, or the tool's version
)";

// Base 0 lets the prefix choose the notation: "0x10" is 16, "010" is octal 8 and "10" is ten.
// Parsing goes through 64 bits so that a value such as 0x100000000 is seen and refused instead of
// being cut to 0.
std::uint32_t number(const std::string& text) {
    std::size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
        // Both kinds of failure of stoull end here: text with no leading number, the empty string
        // included, and a value beyond 64 bits.
        throw std::invalid_argument("not a number: " + text);
    }
    // stoull stops quietly at the first character it cannot use, so comparing the consumed length
    // is what refuses "12x" or a suffixed "4K".
    if (used != text.size() || value > 0xFFFFFFFFull) {
        throw std::invalid_argument("not a 32-bit number: " + text);
    }
    return static_cast<std::uint32_t>(value);
}

std::uint16_t word(const std::string& text) {
    const std::uint32_t value = number(text);
    // Checked before the cast, which would otherwise turn 0x10000 into 0.
    if (value > 0xFFFF) throw std::invalid_argument("not a 16-bit number: " + text);
    return static_cast<std::uint16_t>(value);
}

// Strips one K or M suffix and scales the rest, so "256K" becomes 256 * 1024 = 262144. The suffix
// has to go before number() sees the text, since number() accepts no trailing characters.
std::uint32_t size_of(std::string text) {
    std::uint32_t unit = 1;
    if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) unit = 1024;
    if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) unit = 1024 * 1024;
    if (unit != 1) text.pop_back();
    const std::uint32_t count = number(text);
    // Dividing the limit avoids the overflow that multiplying first would cause: with M the
    // largest count is 4095, and 4096M, which is 2^32, is refused instead of wrapping to 0. Zero
    // is refused as well.
    if (count == 0 || count > 0xFFFFFFFFu / unit) throw std::invalid_argument("bad size: " + text);
    return count * unit;
}

// Returns at least one part, even for empty text, so callers may read parts[0] without a check.
// Empty fields are kept: "1,,2" gives three parts. With a nonzero at_most, the last part takes the
// remainder with its separators, so "1,2,A,B" split at most 3 ways ends in "A,B".
std::vector<std::string> split(const std::string& text, char by, std::size_t at_most = 0) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(by, from);
        if (at == std::string::npos || (at_most != 0 && parts.size() + 1 == at_most)) break;
        parts.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    parts.push_back(text.substr(from));
    return parts;
}

// Cuts at the first separator only; later ones stay in the value, so "0x100=A=B" gives "0x100" and
// "A=B".
std::pair<std::string, std::string> key_value(const std::string& text, char by) {
    const std::size_t at = text.find(by);
    if (at == std::string::npos) {
        throw std::invalid_argument(std::string("expected a ") + by + " in " + text);
    }
    return {text.substr(0, at), text.substr(at + 1)};
}

std::uint8_t hex_byte(const std::string& text) {
    std::size_t used = 0;
    // Starts out of range so that a failed parse is refused by the check below. For empty text the
    // length test alone would pass, because used and the size are both 0.
    unsigned long value = 0x100;
    try {
        value = std::stoul(text, &used, 16);
    } catch (const std::exception&) {
    }
    if (used != text.size() || value > 0xFF) throw std::invalid_argument("not a hex byte: " + text);
    return static_cast<std::uint8_t>(value);
}

// Spaces are dropped before pairing, so "EA 5B E0" and "EA5BE0" both give three bytes in the order
// written. Empty text gives no bytes and no error; a caller that needs an exact count checks it.
std::vector<std::uint8_t> hex_bytes(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits.push_back(c);
    }
    if (digits.size() % 2 != 0) throw std::invalid_argument("odd number of hex digits: " + text);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(hex_byte(digits.substr(i, 2)));
    return bytes;
}

// "3.02" is major 3, minor 2; "2.11" major 2, minor 11.
std::pair<std::uint8_t, std::uint8_t> version_of(const std::string& text) {
    // The split is at the first dot, so in "3.0.2" the minor part is "0.2", which the digit check
    // refuses.
    const auto [major, minor] = key_value(text, '.');
    const auto decimal = [&](const std::string& digits) {
        // At most three digits keeps stoul within range, and the digits-only test excludes the
        // signs and spaces stoul would accept. Values from 256 to 999 get through here and are
        // caught by the check on a and b.
        if (digits.empty() || digits.size() > 3 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            throw std::invalid_argument("not a block version: " + text);
        }
        return std::stoul(digits);
    };
    const unsigned long a = decimal(major), b = decimal(minor);
    if (a > 0xFF || b > 0xFF) throw std::invalid_argument("not a block version: " + text);
    return {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)};
}

Sum sum_of(const std::string& name) {
    if (name == "standard") return Sum::standard;
    if (name == "extended") return Sum::extended;
    if (name == "post") return Sum::post;
    throw std::invalid_argument("no sum called " + name + " (standard, extended or post)");
}

// Arguments with every @FILE replaced by the options it holds.
std::vector<std::string> expand(const std::vector<std::string>& args) {
    // Expansion is one level deep: lines read from a file go straight to the output, so an "@"
    // line inside a file is not opened in turn. The options land where the @FILE stood, which
    // preserves the order run() applies them in.
    std::vector<std::string> out;
    for (const std::string& arg : args) {
        if (arg.empty() || arg[0] != '@') {
            out.push_back(arg);
            continue;
        }
        std::ifstream in(arg.substr(1));
        if (!in) throw std::invalid_argument("cannot read " + arg.substr(1));
        for (std::string line; std::getline(in, line);) {
            const std::size_t first = line.find_first_not_of(" \t\r");
            // A # counts as a comment only as the first visible character of a line; later in the
            // line it belongs to the value.
            if (first == std::string::npos || line[first] == '#') continue;
            // Trimming \r as well lets files with Windows line endings work; otherwise the \r
            // would end up in the value.
            line = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
            const std::size_t gap = line.find_first_of(" \t");
            out.push_back(line.substr(0, gap));
            // The value is the whole rest of the line as one argument, so a text with spaces needs
            // no quotes, and quotes would be kept as characters. Trailing blanks are already gone,
            // so something always follows the gap.
            if (gap != std::string::npos)
                out.push_back(line.substr(line.find_first_not_of(" \t", gap)));
        }
    }
    return out;
}

// Both passes in run() step through the arguments by this answer. An option without a value that
// is not listed here would swallow the argument after it.
bool takes_no_value(const std::string& option) {
    return option == "--typical" || option == "--help";
}

int run(int argc, char** argv) {
    const std::vector<std::string> given(argv + 1, argv + argc);
    for (const std::string& arg : given) {
        if (arg == "--help") {
            std::cout << USAGE;
            return 0;
        }
        if (arg == "--version") {
            std::cout << "kerfly_image " KERFLY_VERSION "\n";
            return 0;
        }
    }
    if (given.empty() || given[0].rfind("--", 0) == 0) {
        std::cerr << USAGE;
        return 2;
    }
    const std::string out_name = given[0];
    const std::vector<std::string> args = expand({given.begin() + 1, given.end()});

    std::uint32_t size = 256 * 1024;
    std::optional<std::uint8_t> fill;
    bool typical = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (takes_no_value(args[i])) {
            typical = typical || args[i] == "--typical";
            continue;
        }
        if (i + 1 >= args.size()) throw std::invalid_argument(args[i] + " needs a value");
        if (args[i] == "--size") size = size_of(args[i + 1]);
        if (args[i] == "--fill") fill = hex_byte(args[i + 1]);
        ++i;
    }
    if (typical && fill) throw std::invalid_argument("--fill and --typical do not go together");
    ImageBuilder image =
        typical ? ImageBuilder::typical(size) : ImageBuilder(size, fill.value_or(0xFF));

    const auto change_sys = [&](const std::string& option, auto change) {
        if (!image.sys_block()) {
            throw std::invalid_argument(option + " needs a BCPSYS block: --sys or --typical first");
        }
        SysBlock block = *image.sys_block();
        change(block);
        image.sys(block);
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& key = args[i];
        if (takes_no_value(key)) continue;
        const std::string& value = args[++i];
        if (key == "--size" || key == "--fill") continue;
        if (key == "--sys") {
            const auto parts = split(value, ',');
            if (parts.size() > 2) throw std::invalid_argument("expected OFFSET[,M.m]: " + value);
            SysBlock block = image.sys_block().value_or(SysBlock{});
            block.offset = number(parts[0]);
            if (parts.size() == 2) std::tie(block.major, block.minor) = version_of(parts[1]);
            image.sys(block);
        } else if (key == "--date") {
            change_sys(key, [&](SysBlock& b) { b.date = value; });
        } else if (key == "--time") {
            change_sys(key, [&](SysBlock& b) { b.time = value; });
        } else if (key == "--part-number") {
            change_sys(key, [&](SysBlock& b) { b.part_number = value; });
        } else if (key == "--standard-start") {
            change_sys(key, [&](SysBlock& b) { b.standard_start = number(value); });
        } else if (key == "--extended-start") {
            change_sys(key, [&](SysBlock& b) { b.extended_start = number(value); });
        } else if (key == "--data-segment") {
            change_sys(key, [&](SysBlock& b) { b.data_segment = word(value); });
        } else if (key == "--nvs") {
            const auto parts = split(value, ',');
            if (parts.size() != 3)
                throw std::invalid_argument("expected OFFSET,AREA,LENGTH: " + value);
            image.nvs({number(parts[0]), number(parts[1]), word(parts[2])});
        } else if (key == "--post") {
            const auto parts = split(value, ',');
            if (parts.size() != 3)
                throw std::invalid_argument("expected OFFSET,RANGE,KB: " + value);
            image.post({number(parts[0]), number(parts[1]), word(parts[2])});
        } else if (key == "--fcp") {
            const auto parts = split(value, ',');
            if (parts.size() != 2) throw std::invalid_argument("expected OFFSET,TAIL: " + value);
            image.fcp({number(parts[0]), word(parts[1])});
        } else if (key == "--ext-header") {
            const auto parts = split(value, ',');
            if (parts.size() > 2 || (parts.size() == 2 && parts[1] != "notags")) {
                throw std::invalid_argument("expected OFFSET[,notags]: " + value);
            }
            image.extended_header({number(parts[0]), parts.size() == 1});
        } else if (key == "--dmi") {
            const auto parts = split(value, ',');
            if (parts.size() > 2) throw std::invalid_argument("expected OFFSET[,M.m]: " + value);
            DmiBlock block = image.dmi_block().value_or(DmiBlock{});
            block.offset = number(parts[0]);
            if (parts.size() == 2) std::tie(block.major, block.minor) = version_of(parts[1]);
            image.dmi(block);
        } else if (key == "--dmi-string") {
            if (!image.dmi_block()) throw std::invalid_argument("--dmi-string needs --dmi first");
            const auto parts = split(value, ',', 4);
            if (parts.size() != 4) {
                throw std::invalid_argument("expected FIELD,AREA,CAPACITY,TEXT: " + value);
            }
            const std::uint32_t capacity = number(parts[2]);
            if (capacity > 0xFF) throw std::invalid_argument("a capacity is one byte: " + value);
            DmiBlock block = *image.dmi_block();
            block.strings.push_back(
                {word(parts[0]), number(parts[1]), static_cast<std::uint8_t>(capacity), parts[3]});
            image.dmi(block);
        } else if (key == "--dmi-oem-table") {
            if (!image.dmi_block())
                throw std::invalid_argument("--dmi-oem-table needs --dmi first");
            DmiBlock block = *image.dmi_block();
            block.oem_table_offset = number(value);
            image.dmi(block);
        } else if (key == "--dmi-oem") {
            if (!image.dmi_block()) throw std::invalid_argument("--dmi-oem needs --dmi first");
            const auto parts = split(value, ',', 3);
            if (parts.size() != 3) {
                throw std::invalid_argument("expected AREA,CAPACITY,TEXT: " + value);
            }
            const std::uint32_t capacity = number(parts[1]);
            if (capacity > 0xFF) throw std::invalid_argument("a capacity is one byte: " + value);
            DmiBlock block = *image.dmi_block();
            block.oem_strings.push_back(
                {0, number(parts[0]), static_cast<std::uint8_t>(capacity), parts[2]});
            image.dmi(block);
        } else if (key == "--dmi-uuid") {
            if (!image.dmi_block()) throw std::invalid_argument("--dmi-uuid needs --dmi first");
            const auto [offset, digits] = key_value(value, ',');
            const std::vector<std::uint8_t> bytes = hex_bytes(digits);
            if (bytes.size() != 16)
                throw std::invalid_argument("a UUID is 32 hex digits: " + value);
            DmiBlock block = *image.dmi_block();
            block.uuid_offset = number(offset);
            std::copy(bytes.begin(), bytes.end(), block.uuid.begin());
            image.dmi(block);
        } else if (key == "--set") {
            const auto [offset, bytes] = key_value(value, '=');
            image.bytes(number(offset), hex_bytes(bytes));
        } else if (key == "--text") {
            const auto [offset, text] = key_value(value, '=');
            image.text(number(offset), text);
        } else if (key == "--reset-vector") {
            const auto [segment, offset] = key_value(value, ':');
            image.reset_vector(word(segment), word(offset));
        } else if (key == "--swap") {
            image.swap_mask(number(value));
        } else if (key == "--balance") {
            const auto [sum, offset] = key_value(value, '=');
            image.balance_at(sum_of(sum), number(offset));
        } else if (key == "--wrong") {
            image.wrong(sum_of(value));
        } else {
            throw std::invalid_argument("unknown option " + key + " (--help lists them)");
        }
    }

    const std::vector<std::uint8_t> bytes = image.build();
    std::ofstream out(out_name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::invalid_argument("cannot write " + out_name);
    return 0;
}

}  // namespace

// Errors found while parsing, building or writing arrive here as exceptions and become one line on
// standard error with exit status 2, the same status as a missing output name.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "kerfly_image: " << e.what() << "\n";
        return 2;
    }
}
