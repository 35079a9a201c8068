; Platform module of the reference board REF-D.
;
; The board: a 256 KB flash socket at the top of the 4 GB space, fitted either with an
; AMD Am29F002T (sectors of 64, 64, 64, 32, 8, 8 and 16 KB) or with a PMC Pm29F002T
; (blocks of 128, 96, 8, 8 and 16 KB). The block table holds entries for both; the
; program identifies the part and performs the entries for the one it finds. Bit 0 of
; the chipset's flash control register at port 0xE8 lets write cycles through; port
; 0xCF9 resets the board. The system BIOS carries the board's ID at F000:E0C0.

        bits    16
        cpu     386
        org     0

FLASH_LINES             equ 0x01        ; writes open
%define BOARD_ID_TEXT           "KERFLY-REFD"

MAKER_AMD               equ 0x01
PART_AM29F002T          equ 0xB0
MAKER_PMC               equ 0x9D
PART_PM29F002T          equ 0x1D
PART_SIZE               equ 0x40000
FLASH_BASE              equ 0x100000000 - PART_SIZE
IMAGE_BUFFER            equ 0x00200000

BLOCK_ERASE             equ 0x0002
BLOCK_PROGRAM           equ 0x0020

; ---------------------------------------------------------------- header ----------

        db      "KERFLY reference board REF-D platform module", 13, 10, 26
        times   64 - ($ - $$) db 0
        db      "ZQFD"
        db      "2.00"
        db      0
        db      "REFD.ROM", 0
        times   86 - ($ - $$) db 0
        dd      PART_SIZE               ; rom_size
        dd      0                       ; rom_address: for 0.10 modules only
        db      MAKER_AMD, PART_AM29F002T
        dw      0
        dd      0                       ; module_options
        dd      block_table
        dd      IMAGE_BUFFER
        dd      0                       ; no device rows of its own
        dd      FLASH_BASE              ; id_maker_address
        dd      FLASH_BASE + 1          ; id_part_address
        dd      0
        db      "REF-D"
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

%macro sector 4                         ; offset in the part, size, maker, part
        dd      %2, %1, FLASH_BASE + %1
        db      %3, %4
        dw      BLOCK_ERASE | BLOCK_PROGRAM
%endmacro

; Each part's sectors from the top down. The program's load-time check of the table
; reads up to the first entry at image offset 0; the PMC part's entries come first, so
; that it sees them.
block_table:
        sector  0x3C000, 0x04000, MAKER_PMC, PART_PM29F002T
        sector  0x3A000, 0x02000, MAKER_PMC, PART_PM29F002T
        sector  0x38000, 0x02000, MAKER_PMC, PART_PM29F002T
        sector  0x20000, 0x18000, MAKER_PMC, PART_PM29F002T
        sector  0x00000, 0x20000, MAKER_PMC, PART_PM29F002T
        sector  0x3C000, 0x04000, MAKER_AMD, PART_AM29F002T
        sector  0x3A000, 0x02000, MAKER_AMD, PART_AM29F002T
        sector  0x38000, 0x02000, MAKER_AMD, PART_AM29F002T
        sector  0x30000, 0x08000, MAKER_AMD, PART_AM29F002T
        sector  0x20000, 0x10000, MAKER_AMD, PART_AM29F002T
        sector  0x10000, 0x10000, MAKER_AMD, PART_AM29F002T
        sector  0x00000, 0x10000, MAKER_AMD, PART_AM29F002T
        times   16 db 0

%include "../common/board.inc"
