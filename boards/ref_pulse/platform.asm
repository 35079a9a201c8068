; Platform module of the reference board REF-P, in the 0.10 format.
;
; The board: a 128 KB Intel 28F010, a quick-pulse part that takes commands only with
; 12 V on VPP, decoded below 1 MB at 0xE0000-0xFFFFF (the running BIOS is the part) and
; again at the top of the 4 GB space. Bit 0 of the chipset's flash control register at
; port 0xE8 lets write cycles through to the part, bit 1 switches 12 V to its VPP pin.
;
; The program calls the jump slots at 260 (start), 263 (end), 269 (before a block) and
; 272 (after a block, and to read the part); it plans the part as one block (zero,
; erase, program) from the part's row in its device table and identifies the part
; through the ID addresses once the start has raised VPP.

        bits    16
        cpu     386
        org     0

FLASH_LINES             equ 0x03        ; writes open, 12 V on VPP

MAKER_INTEL             equ 0x89
PART_28F010             equ 0xB4
PART_SIZE               equ 0x20000
ROM_SEGMENT             equ 0xE000
ROM_LINEAR              equ ROM_SEGMENT * 16

; ---------------------------------------------------------------- header ----------

        db      "KERFLY reference board REF-P platform module", 13, 10, 26
        times   64 - ($ - $$) db 0
        db      "ZQFD"
        db      "0.10"
        db      0
        db      "REFP.ROM", 0
        times   86 - ($ - $$) db 0
        dd      PART_SIZE               ; rom_size
        dw      0, ROM_SEGMENT          ; rom_address E000:0000, ending at 1 MB
        db      MAKER_INTEL, PART_28F010
        dw      0
        db      0                       ; identify the part
        times   114 - ($ - $$) db 0
        dd      ROM_LINEAR              ; id_maker_address: the command base
        dd      ROM_LINEAR + 1          ; id_part_address
        dd      0
        db      "REF-P"
        times   138 - ($ - $$) db 0
        db      0                       ; no retries
        dd      0                       ; address lines are wired straight
        times   256 - ($ - $$) db 0
        db      "ZQFC"
        jmp     strict near board_open_flash    ; 260
        jmp     strict near board_close_flash   ; 263
        jmp     strict near board_nothing       ; 266: never called
        jmp     strict near board_nothing       ; 269
        jmp     strict near board_nothing       ; 272: also the reader, which copies nothing
%if ($ - $$) != 275
%error the jump table must end at 275
%endif

%include "../common/board.inc"
