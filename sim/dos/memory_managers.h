// Expanded- and extended-memory managers and DPMI hosts, answering on interrupt 0x67
// (EMS, VCPI) and through DOS's multiplex interrupt 0x2F (XMS, DPMI) when loaded.
//
// Facts (LIM EMS 4.0, VCPI 1.0, XMS 3.0 and DPMI 0.9 specifications):
// - EMS is found through the 0x67 vector: the segment it points into starts with a
//   character-device header whose name, at offset 0x0A, is "EMMXXXX0". Status (40h)
//   AH = 0; page frame (41h) BX; page counts (42h) BX free, DX total 16 KB pages;
//   version (46h) AL = 0x40; a function it does not know: AH = 0x84.
// - VCPI rides on the EMS driver: DE00h gives AH = 0 and BX = 0x0100 (1.0); an EMS
//   driver without VCPI answers AH = 0x84.
// - XMS: 2Fh AX = 4300h gives AL = 0x80; 4310h gives the driver entry in ES:BX.
// - DPMI: 2Fh AX = 1687h gives AX = 0, BX bit 0 (32-bit programs), CL processor,
//   DH.DL version, SI paragraphs of host data, ES:DI the mode-switch entry.
//
// This machine's choices: the drivers sit in low memory below the program (HIMEM at
// 0x0B00, EMM386 at 0x0C00, the DPMI host at 0x0D00); the page frame is at 0xD000,
// free in this memory map, but is not backed by pages (nothing here maps them); the
// EMS pool is the extended memory, up to the 32 MB EMS 4.0 allows, all of it free; a
// DPMI host needs 0x20 paragraphs. VCPI configured without EMS still answers as EMS,
// since every VCPI server is an EMS driver. Far calls into the XMS driver and the DPMI
// mode switch are registered entries only; this machine cannot run them.
#pragma once

#include "ground/hardware.h"
#include "sim/machine/firmware.h"

namespace kerfly::sim {

class MemoryManagers {
  public:
    explicit MemoryManagers(Firmware& firmware);

    // Installs interrupt 0x67 when EMS or VCPI is loaded.
    void install();

    void ems_service(Registers& r);
    // Answers the multiplex requests it owns; false when the request is not its own.
    bool multiplex(Registers& r);

    static constexpr std::uint16_t PAGE_FRAME_SEGMENT = 0xD000;

  private:
    bool ems_loaded() const;
    std::uint16_t ems_pages() const;

    Firmware& firmware_;
};

}  // namespace kerfly::sim
