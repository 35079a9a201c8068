; Platform module of the reference board REF-B, in the 0.10 format.
;
; The board: a 256 KB Intel 28F002BX-T (top boot block: from the top a 16 KB boot
; block, two 8 KB parameter blocks, a 96 KB and a 128 KB main block) at the top of the
; 4 GB space, its upper 128 KB also decoded at 0xE0000-0xFFFFF, where the processor runs
; the BIOS straight from the part. The BIOS is those upper 128 KB; the lower main block
; is not the BIOS's. Bit 0 of the chipset's flash control register at port 0xE8 lets
; write cycles through, bit 1 switches 12 V to VPP, which the part needs to program and
; erase; the boot block's lock line (bit 2) is never raised.
;
; The program plans the blocks from the part's row: the two parameter blocks and the
; 96 KB main block of the BIOS, leaving the boot block, with the code that starts the
; board, as it is.

        bits    16
        cpu     386
        org     0

FLASH_LINES             equ 0x03        ; writes open, 12 V on VPP

MAKER_INTEL             equ 0x89
PART_28F002BX_T         equ 0x7C
ROM_SIZE                equ 0x20000     ; the upper half of the part
ROM_SEGMENT             equ 0xE000
ROM_LINEAR              equ ROM_SEGMENT * 16

; ---------------------------------------------------------------- header ----------

        db      "KERFLY reference board REF-B platform module", 13, 10, 26
        times   64 - ($ - $$) db 0
        db      "ZQFD"
        db      "0.10"
        db      0
        db      "REFB.ROM", 0
        times   86 - ($ - $$) db 0
        dd      ROM_SIZE                ; rom_size
        dw      0, ROM_SEGMENT          ; rom_address E000:0000, ending at 1 MB
        db      MAKER_INTEL, PART_28F002BX_T
        dw      0
        db      0                       ; identify the part
        times   114 - ($ - $$) db 0
        dd      ROM_LINEAR              ; id_maker_address: the command base
        dd      ROM_LINEAR + 1          ; id_part_address
        dd      0
        db      "REF-B"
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
