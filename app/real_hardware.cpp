#include "app/real_hardware.h"

#include <sys/stat.h>

#include <cstdio>

namespace kerfly::app {

namespace {

std::string hex(std::uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

bool character_device(const std::filesystem::path& device) {
    struct stat st {};
    return ::stat(device.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// What the description reaches, in words: "/dev/mem at 0xFFFC0000 (262144 bytes), port 0x00E8".
std::string reached(const sim::MachineConfig& config) {
    std::string list;
    const auto add = [&list](const std::string& item) {
        list += (list.empty() ? "" : ", ") + item;
    };
    for (const sim::FlashConfig& flash : config.flash) {
        if (!flash.passthrough) continue;
        const sim::PassthroughWindow& w = *flash.passthrough;
        add(w.device.string() + " at " + hex(w.address, 8) + " (" + std::to_string(w.size) +
            " bytes)");
    }
    for (const std::uint16_t port : config.passthrough_ports) add("port " + hex(port, 4));
    return list;
}

}  // namespace

std::optional<std::string> real_hardware_refusal(const sim::MachineConfig& config,
                                                 const std::string& description, bool option_given,
                                                 unsigned euid) {
    if (!sim::passes_through(config)) return std::nullopt;
    if (!option_given) {
        return description + ": passes the simulated PC's flash socket or ports through to " +
               "this computer's own hardware (" + reached(config) +
               "); a run then reads and writes the real flash part and ports, and a failed " +
               "update can leave the computer unable to start. --real-hardware allows it " +
               "(as root, after a backup with /BU); without it nothing is run";
    }
    bool needs_root = !config.passthrough_ports.empty();
    for (const sim::FlashConfig& flash : config.flash) {
        if (flash.passthrough && character_device(flash.passthrough->device)) needs_root = true;
    }
    if (needs_root && euid != 0) {
        return "--real-hardware: " + reached(config) +
               " can only be reached as root; run kerfly as root";
    }
    return std::nullopt;
}

}  // namespace kerfly::app
