#include "sim/dos.h"
#include "sim/machine.h"
#include "sim/memory_managers.h"
namespace kerfly::sim {
Dos::Dos(Machine&, MemoryManagers&) {}
Dos::~Dos() = default;
void Dos::install() {}
void Dos::dos_service(Registers&) {}
void Dos::multiplex_service(Registers&) {}
std::filesystem::path Dos::host_path(const std::string&, bool) const { return {}; }
std::uint16_t Dos::largest_free_block() const { return 0; }
}  // namespace kerfly::sim
