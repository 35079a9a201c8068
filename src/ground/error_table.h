// The error numbers the run can end with and the message each one shows.
#pragma once

#include <array>

#include "ground/run_control.h"

namespace kerfly {

struct ErrorMessage {
    ErrorNumber number = 0;
    const char* text = "";
};

constexpr std::size_t ERROR_TABLE_SIZE = 49;

// Searched from the first pair; the texts name the default files whatever names the
// run uses.
constexpr std::array<ErrorMessage, ERROR_TABLE_SIZE> error_table = {{
    {-1, "Memory alloc for BIOS.BAK buffer failed"},
    {-2, "BIOS.BAK already exists (rename or delete it)"},
    {-3, "File Create failed on BIOS.BAK"},
    {-4, "File Write failed on BIOS.BAK"},
    {-5, "File Close failed on BIOS.BAK"},
    {-6, "BIOS backup not supported in PLATFORM.BIN"},
    {-7, "File Open failed on PLATFORM.BIN"},
    {-8, "File Read failed on PLATFORM.BIN"},
    {-9, "File Close failed on PLATFORM.BIN"},
    {-10, "Failed to locate signature bytes in PLATFORM.BIN"},
    {-11, "Unsupported PLATFORM.BIN file version"},
    {-12, "V0.10 must fit ROM size and address within 1MB"},
    {-13, "V2.00 must have block desciptor table & image buffer"},
    {-14, "Device table in PLATFORM.BIN has too many entries"},
    {-15, "Device table in PLATFORM.BIN has unsupported flash type"},
    {-16, "Combined SAVE or RESTORE attributes in PLATFORM.BIN"},
    {-17, "SAVE block without matching RESTORE block in PLATFORM.BIN"},
    {-18, "V0.10 must have JMP table for platform procs"},
    {-19, "V2.00 must have OFFSET table for platform procs"},
    {-20, "PLATFORM.BIN found errors in command line parameters"},
    {-21, "Part ID not found in table of supported parts"},
    {-22, "Alloc for BIOS ROM image failed"},
    {-23, "Open failed on BIOS ROM image file"},
    {-24, "Read failed on BIOS ROM image file"},
    {-25, "Copy of REAL to EXTENDED memory buffer failed"},
    {-26, "File Close failed on BIOS.ROM"},
    {-27, "Cannot flash when Memory Managers (e.g. EMM386) are present"},
    {-28, "Attempt to read flash memory ID failed"},
    {-29, "PLATFORM.BIN failed to return flash memory ID"},
    {-30, "Could not find BCPSYS block in BIOS ROM file image"},
    {-31, "File does not contain the same BIOS part number"},
    {-32, "File does not contain different version of BIOS ROM image"},
    {-33, "Data written to flash does not match BIOS ROM image"},
    {-34, "Write to flash memory failed"},
    {-35, "Erase flash memory block failed"},
    {-36, "VPP is not at expected level"},
    {-37, "Erase sequence failed"},
    {-38, "New DMI string is too large"},
    {-39, "The BIOS ROM file may not be used with this system"},
    {-40, "Alloc for DMI OEM string failed"},
    {-41, "No space for the specified DMI OEM string in the BIOS ROM"},
    {-42, "DMI OEM strings require BCPDMI 0.1+"},
    {-43, "Could not find BCPDMI block in BIOS ROM file image"},
    {-44, "Cannot flash when Memory Managers (e.g. HIMEM) are present"},
    {-45, "BIOS ROM file may be corrupt (checksum not zero)"},
    {-46, "BIOS ROM file size doesn't match flash part size"},
    {-47, "DMI system and chassis strings require BCPDMI 2.1+"},
    {-48, "BIOS.ROM is older than the current BIOS ROM image"},
    {-49, "RTC not present or not functioning - can't flash"},
}};

// Texts phases pass in place of the table's.
constexpr const char* BACKUP_EXISTS_FORMAT = "%s already exists (rename or delete it)";
constexpr const char* FLASH_READ_FAILED_TEXT =
    "Error occurred while attempting to read data from flash part";
constexpr const char* DUS_NEEDS_BCPDMI_TEXT =
    "Need at least BCPDMI 2.11 present in the bios for the /DUS: switch";
constexpr const char* EXTENDED_CHECKSUM_TEXT =
    "BIOS ROM file may be corrupt (Extended checksum not zero)";
// The board's refusal text is cut here before it is shown.
constexpr std::size_t PLATFORM_CHECK_TEXT_LENGTH = 75;

constexpr const char* UNDEFINED_ERROR_FORMAT = "Undefined error number %d";
// Segment and offset of the failing flash address, upper-case hex without leading zeros.
constexpr const char* WRITE_FAULT_FORMAT = "Write to flash memory failed at %X:%lX";

// The first pair's text for the number, nullptr when the table has none.
const char* error_table_text(ErrorNumber number);

}  // namespace kerfly
