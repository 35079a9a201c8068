#include "sim/rtc.h"
namespace kerfly::sim {
Rtc::Rtc(const VirtualClock&, RtcCondition, std::int64_t) {}
void Rtc::write_index(std::uint8_t) {}
std::uint8_t Rtc::read_index() const { return 0; }
std::uint8_t Rtc::read_data() { return 0; }
void Rtc::write_data(std::uint8_t) {}
bool Rtc::nmi_enabled() const { return true; }
std::uint8_t Rtc::selected_register() const { return 0; }
std::array<std::uint8_t, 128> Rtc::cmos_bytes() { return {}; }
void Rtc::load_cmos(std::span<const std::uint8_t>) {}
bool parse_wall_clock(std::string_view, std::int64_t& s) { s = 0; return true; }
}  // namespace kerfly::sim
