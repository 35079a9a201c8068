; Platform module of the reference board REF-0, in the older 0.10 format.
;
; The board: a 128 KB AMD Am29F010 decoded below 1 MB at 0xE0000-0xFFFFF (the running
; BIOS is the part itself) and again at the top of the 4 GB space. Bit 0 of the
; chipset's flash control register at port 0xE8 lets write cycles through to it.
;
; A 0.10 module has no table of procedure offsets: the program calls the five jump
; slots at 260 (init), 263 (exit), 269 (before a block) and 272 (after a block, and
; also to read the part, with four words in place of two); 266 is never called. The
; program plans the blocks itself and identifies the part through its ID addresses.

        bits    16
        cpu     386
        org     0

FLASH_CONTROL_PORT      equ 0xE8
FLASH_WRITE_ENABLE      equ 0x01

MAKER_AMD               equ 0x01
PART_AM29F010           equ 0x20
PART_SIZE               equ 0x20000
ROM_SEGMENT             equ 0xE000
ROM_LINEAR              equ ROM_SEGMENT * 16

IDENTIFY_PART           equ 0x00        ; 0xFF: take the default IDs unread

; ---------------------------------------------------------------- header ----------

        db      "KERFLY reference board REF-0 platform module", 13, 10, 26
        times   64 - ($ - $$) db 0
        db      "ZQFD"
        db      "0.10"
        db      0
        db      "REF010.ROM", 0
        times   86 - ($ - $$) db 0
        dd      PART_SIZE               ; rom_size
        dw      0, ROM_SEGMENT          ; rom_address E000:0000, ending at 1 MB
        db      MAKER_AMD, PART_AM29F010
        dw      0
        db      IDENTIFY_PART
        times   114 - ($ - $$) db 0
        dd      ROM_LINEAR              ; id_maker_address: the command base
        dd      ROM_LINEAR + 1          ; id_part_address
        dd      0
        db      "REF-0"
        times   138 - ($ - $$) db 0
        db      0                       ; no retries
        dd      0                       ; address lines are wired straight
        times   256 - ($ - $$) db 0
        db      "ZQFC"
        jmp     strict near board_init          ; 260
        jmp     strict near board_exit          ; 263
        jmp     strict near board_after_block   ; 266: never called
        jmp     strict near board_before_block  ; 269
        jmp     strict near board_after_block   ; 272
%if ($ - $$) != 275
%error the jump table must end at 275
%endif

; ----------------------------------------------------------- procedures -----------

; Opens write cycles to the part, leaving the register's other bits as they are.
board_init:
        in      al, FLASH_CONTROL_PORT
        or      al, FLASH_WRITE_ENABLE
        out     FLASH_CONTROL_PORT, al
        xor     ax, ax
        retf

board_exit:
        in      al, FLASH_CONTROL_PORT
        and     al, ~FLASH_WRITE_ENABLE & 0xFF
        out     FLASH_CONTROL_PORT, al
        xor     ax, ax
        retf

; (block index, 0) -> 0: the block is programmed. Writes are opened again in case
; something between the blocks closed them.
board_before_block:
        in      al, FLASH_CONTROL_PORT
        or      al, FLASH_WRITE_ENABLE
        out     FLASH_CONTROL_PORT, al
        xor     ax, ax
        retf

; (block index, 0) -> 0. The program also calls this slot to read the part, with a
; buffer pointer after the two words; it reads no arguments and touches nothing, so
; that call copies nothing and returns 0 ("no more blocks").
board_after_block:
        xor     ax, ax
        retf
