; Platform module of the reference board REF-4.
;
; The board: a 4 MB AMD Am29F032B (64 uniform sectors of 64 KB) at the top of the 4 GB
; space, 0xFFC00000-0xFFFFFFFF; the BIOS that runs below 1 MB is the copy of its top
; 128 KB that POST shadows. Bit 0 of the chipset's flash control register at port 0xE8
; lets write cycles through to the part; port 0xCF9 resets the board. The system BIOS
; carries the board's ID at F000:E0C0.
;
; The image is buffered at 4 MB in extended memory and rewritten sector by sector.

        bits    16
        cpu     386
        org     0

FLASH_LINES             equ 0x01        ; writes open
%define BOARD_ID_TEXT           "KERFLY-REF4"

MAKER_AMD               equ 0x01
PART_AM29F032B          equ 0x41
PART_SIZE               equ 0x400000
SECTOR_SIZE             equ 0x10000
FLASH_BASE              equ 0x100000000 - PART_SIZE
IMAGE_BUFFER            equ 0x00400000

BLOCK_ERASE             equ 0x0002
BLOCK_PROGRAM           equ 0x0020

; ---------------------------------------------------------------- header ----------

        db      "KERFLY reference board REF-4 platform module", 13, 10, 26
        times   64 - ($ - $$) db 0
        db      "ZQFD"
        db      "2.00"
        db      0
        db      "REF4.ROM", 0
        times   86 - ($ - $$) db 0
        dd      PART_SIZE               ; rom_size
        dd      0                       ; rom_address: for 0.10 modules only
        db      MAKER_AMD, PART_AM29F032B
        dw      0
        dd      0                       ; module_options
        dd      block_table
        dd      IMAGE_BUFFER
        dd      0                       ; no device rows of its own
        dd      FLASH_BASE              ; id_maker_address
        dd      FLASH_BASE + 1          ; id_part_address
        dd      0
        db      "REF-4"
        times   138 - ($ - $$) db 0
        db      0                       ; no retries
        dd      0                       ; address lines are wired straight
        times   256 - ($ - $$) db 0
        db      "ZQFC"
        dd      board_open_flash        ; platform_init
        dd      board_close_flash       ; platform_exit
        dd      0, 0, 0, 0, 0           ; before and after a block, reader, options, IDs
        dd      board_check_system
        dd      board_reboot
        dd      0                       ; image check: the program's own sums (/CS)
        times   300 - ($ - $$) db 0

; ------------------------------------------------------------ block table ---------

; One erase-and-program entry per sector, from the top down, for this part only.
block_table:
%assign offset PART_SIZE
%rep PART_SIZE / SECTOR_SIZE
%assign offset offset - SECTOR_SIZE
        dd      SECTOR_SIZE, offset, FLASH_BASE + offset
        db      MAKER_AMD, PART_AM29F032B
        dw      BLOCK_ERASE | BLOCK_PROGRAM
%endrep
        times   16 db 0

%include "../common/board.inc"
