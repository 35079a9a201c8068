// kerfly_module: writes a platform module for tests and experiments. See USAGE below
// and the README.
#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/module_builder/module_builder.h"

namespace {

const char* const USAGE = R"(usage: kerfly_module OUT.BIN [options]
Writes a platform module: a valid version 2.00 module, each option changing one thing on
top of it, in order.
  --version V              "2.00" (default), "0.10", or any four characters
  --rom-size N             image size in bytes
  --rom-address SEG:OFF    where a version 0.10 image is seen below 1 MB
  --image-buffer A         image buffer address (2.00)
  --ids M:P                default maker and part IDs
  --id-addresses A:B       addresses handed to the read-ID sequence
  --options N              module option bits
  --description TEXT       the label text (at most 11 characters)
  --image-name NAME        default image file name
  --retry N                default retry count
  --block SIZE,IMAGE,FLASH,ATTR[,M:P]   one block table entry (repeat; replaces the default)
  --device M,P,ALG,KB,NAME              one device row (repeat)
  --proc NAME=HEX|@FILE    a procedure's code: init, exit, before_block, after_block,
                           read_flash, options, read_id, check_system, reboot, verify_image
  --set OFFSET=HEX         raw bytes at an offset
  --size N                 file length (cut or padded with zeros)
Numbers take C notation (0x for hexadecimal).
  kerfly_module --help | --version   this text, or the tool's version
)";

using kerfly::BlockDescriptor;
using kerfly::FlashDevice;
using kerfly::Procedure;
using kerfly::tools::ModuleBuilder;

std::uint32_t number(const std::string& text) {
    std::size_t used = 0;
    const unsigned long long value = std::stoull(text, &used, 0);
    if (used != text.size() || value > 0xFFFFFFFFull) {
        throw std::invalid_argument("not a 32-bit number: " + text);
    }
    return static_cast<std::uint32_t>(value);
}

std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, by);) parts.push_back(part);
    return parts;
}

std::pair<std::uint32_t, std::uint32_t> pair_of(const std::string& text) {
    const auto parts = split(text, ':');
    if (parts.size() != 2) throw std::invalid_argument("expected A:B, got " + text);
    return {number(parts[0]), number(parts[1])};
}

std::vector<std::uint8_t> hex_bytes(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits.push_back(c);
    }
    if (digits.size() % 2 != 0) throw std::invalid_argument("odd number of hex digits: " + text);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(number("0x" + digits.substr(i, 2))));
    }
    return bytes;
}

std::vector<std::uint8_t> code_of(const std::string& text) {
    if (text.empty() || text[0] != '@') return hex_bytes(text);
    std::ifstream in(text.substr(1), std::ios::binary);
    if (!in) throw std::invalid_argument("cannot read " + text.substr(1));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Procedure procedure_of(const std::string& name) {
    static const std::array<const char*, kerfly::PROCEDURE_COUNT> names = {
        "init",    "exit",    "before_block", "after_block", "read_flash",
        "options", "read_id", "check_system", "reboot",      "verify_image"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (name == names[i]) return static_cast<Procedure>(i);
    }
    throw std::invalid_argument("no procedure called " + name);
}

BlockDescriptor block_of(const std::string& text) {
    const auto parts = split(text, ',');
    if (parts.size() != 4 && parts.size() != 5) {
        throw std::invalid_argument("expected SIZE,IMAGE,FLASH,ATTR[,M:P], got " + text);
    }
    BlockDescriptor d{.size = number(parts[0]),
                      .image_offset = number(parts[1]),
                      .flash_address = number(parts[2]),
                      .attributes = static_cast<std::uint16_t>(number(parts[3]))};
    if (parts.size() == 5) {
        const auto [maker, part] = pair_of(parts[4]);
        d.maker_id = static_cast<std::uint8_t>(maker);
        d.part_id = static_cast<std::uint8_t>(part);
    }
    return d;
}

FlashDevice device_of(const std::string& text) {
    const auto parts = split(text, ',');
    if (parts.size() != 5) throw std::invalid_argument("expected M,P,ALG,KB,NAME, got " + text);
    FlashDevice d{.maker_id = static_cast<std::uint8_t>(number(parts[0])),
                  .part_id = static_cast<std::uint8_t>(number(parts[1])),
                  .algorithm = static_cast<std::uint16_t>(number(parts[2])),
                  .size_kb = static_cast<std::uint16_t>(number(parts[3]))};
    d.name.fill(' ');
    for (std::size_t i = 0; i < parts[4].size() && i < d.name.size(); ++i) d.name[i] = parts[4][i];
    return d;
}

int run(int argc, char** argv) {
    // In place of OUT.BIN (--version after it is the module's format version).
    const std::string first = argc < 2 ? "" : argv[1];
    if (first == "--help") {
        std::cout << USAGE;
        return 0;
    }
    if (first == "--version") {
        std::cout << "kerfly_module " KERFLY_VERSION "\n";
        return 0;
    }
    if (first.empty() || first.rfind("--", 0) == 0) {
        std::cerr << USAGE;
        return 2;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    std::string version = "2.00";
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--version") version = args[i + 1];
    }
    ModuleBuilder module(version);
    std::vector<BlockDescriptor> blocks;
    std::vector<FlashDevice> devices;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) throw std::invalid_argument(args[i] + " needs a value");
        const std::string& key = args[i];
        const std::string& value = args[i + 1];
        if (key == "--version") continue;
        if (key == "--rom-size") {
            module.rom_size(number(value));
        } else if (key == "--rom-address") {
            const auto [segment, offset] = pair_of(value);
            module.rom_address(static_cast<std::uint16_t>(segment),
                               static_cast<std::uint16_t>(offset));
        } else if (key == "--image-buffer") {
            module.image_buffer(number(value));
        } else if (key == "--ids") {
            const auto [maker, part] = pair_of(value);
            module.default_ids(static_cast<std::uint8_t>(maker), static_cast<std::uint8_t>(part));
        } else if (key == "--id-addresses") {
            const auto [a, b] = pair_of(value);
            module.id_addresses(a, b);
        } else if (key == "--options") {
            module.options(number(value));
        } else if (key == "--description") {
            module.description(value);
        } else if (key == "--image-name") {
            module.default_image_name(value);
        } else if (key == "--retry") {
            module.retry_count(static_cast<std::uint8_t>(number(value)));
        } else if (key == "--block") {
            blocks.push_back(block_of(value));
        } else if (key == "--device") {
            devices.push_back(device_of(value));
        } else if (key == "--proc") {
            const auto eq = value.find('=');
            if (eq == std::string::npos)
                throw std::invalid_argument("expected NAME=CODE: " + value);
            module.procedure(procedure_of(value.substr(0, eq)), code_of(value.substr(eq + 1)));
        } else if (key == "--set") {
            const auto eq = value.find('=');
            if (eq == std::string::npos)
                throw std::invalid_argument("expected OFFSET=HEX: " + value);
            module.bytes(number(value.substr(0, eq)), hex_bytes(value.substr(eq + 1)));
        } else if (key == "--size") {
            module.file_size(number(value));
        } else {
            throw std::invalid_argument("unknown option " + key);
        }
    }
    if (!blocks.empty()) module.blocks(blocks);
    if (!devices.empty()) module.devices(devices);

    const std::vector<std::uint8_t> bytes = module.build();
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::cerr << "kerfly_module: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "kerfly_module: " << e.what() << "\n";
        return 2;
    }
}
