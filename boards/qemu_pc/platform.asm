; Platform module of QEMU's pc machine (i440FX) booting from its own flash.
;
; The board: QEMU's CFI flash model (`-drive if=pflash`), byte-wide, 4 KB sectors,
; Intel command set (0x20/0xD0 block erase, 0x40 program, 0x70 status, 0x90 IDs),
; holding a 256 KB SeaBIOS at the top of the 4 GB space, 0xFFFC0000-0xFFFFFFFF. Writes
; need nothing opened first and there is no VPP or boot-block line to raise. The
; model answers the IDs QEMU is given with `-global` (cfi.pflash01: id1 is the byte at
; offset 0, id3 the byte at offset 1); the check runs it as the Intel 28F002 BX-T,
; the byte-wide 256 KB row of the status-register algorithm.
;
; The image is buffered at 2 MB and rewritten 4 KB sector by 4 KB sector, bottom up,
; so the reset vector's sector is the last one written.

        bits    16
        cpu     386
        org     0

MAKER_INTEL             equ 0x89
PART_28F002BX_T         equ 0x7C
PART_SIZE               equ 0x40000
SECTOR_SIZE             equ 0x1000
FLASH_BASE              equ 0x100000000 - PART_SIZE
IMAGE_BUFFER            equ 0x00200000

COMMAND_READ_ARRAY      equ 0xFF
COMMAND_READ_ID         equ 0x90

RESET_CONTROL_PORT      equ 0xCF9
RESET_HARD              equ 0x02
RESET_CPU               equ 0x04
OPCODE_JMP_FAR          equ 0xEA
BIOS_SEGMENT            equ 0xF000
RESET_VECTOR_FROM_END   equ 16

BLOCK_ERASE             equ 0x0002
BLOCK_PROGRAM           equ 0x0020

; ---------------------------------------------------------------- header ----------

        db      "KERFLY platform module for QEMU's pc machine", 13, 10, 26
        times   64 - ($ - $$) db 0
        db      "ZQFD"
        db      "2.00"
        db      0
        db      "SEABIOS.ROM", 0
        times   86 - ($ - $$) db 0
rom_size:
        dd      PART_SIZE
        dd      0                       ; rom_address: for 0.10 modules only
        db      MAKER_INTEL, PART_28F002BX_T
        dw      0
        dd      0                       ; module_options
        dd      block_table
image_buffer_address:
        dd      IMAGE_BUFFER
        dd      0                       ; the built-in row fits: no device rows
        dd      FLASH_BASE              ; id_maker_address
        dd      FLASH_BASE + 1          ; id_part_address
        dd      0
        db      "QEMU-PC"
        times   138 - ($ - $$) db 0
        db      0                       ; no retries
        dd      0                       ; address lines are wired straight
        times   256 - ($ - $$) db 0
        db      "ZQFC"
        dd      platform_init
        dd      0, 0, 0                 ; exit, before and after a block
        dd      0                       ; reader: the program's own, from the part's bottom
        dd      0                       ; no /PF words
        dd      platform_read_id
        dd      0                       ; no system check
        dd      platform_reboot
        dd      platform_verify_image
        times   300 - ($ - $$) db 0

; ------------------------------------------------------------ block table ---------

block_table:
%assign offset 0
%rep PART_SIZE / SECTOR_SIZE
        dd      SECTOR_SIZE, offset, FLASH_BASE + offset
        db      MAKER_INTEL, PART_28F002BX_T
        dw      BLOCK_ERASE | BLOCK_PROGRAM
%assign offset offset + SECTOR_SIZE
%endrep
        times   16 db 0

; ----------------------------------------------------------- procedures -----------

; Nothing to open: the flash takes write cycles as it is.
platform_init:
        xor     ax, ax
        retf

; (default IDs, 0) -> maker + 256 * device from the read-identifier command; the part
; is put back to reading its array. 0 when nothing answers (a floating bus reads FFh).
platform_read_id:
        push    es
        push    esi
        xor     ax, ax
        mov     es, ax
        mov     esi, FLASH_BASE
        mov     byte [es:esi], COMMAND_READ_ARRAY
        mov     byte [es:esi], COMMAND_READ_ID
        mov     al, [es:esi]
        mov     ah, [es:esi + 1]
        mov     byte [es:esi], COMMAND_READ_ARRAY
        cmp     ax, 0xFFFF
        jne     .done
        xor     ax, ax
.done:  pop     esi
        pop     es
        retf

; (0, 0): a hard reset through the chipset's reset control register.
platform_reboot:
        cli
        mov     dx, RESET_CONTROL_PORT
        mov     al, RESET_HARD
        out     dx, al
        mov     al, RESET_HARD | RESET_CPU
        out     dx, al
.wait:  hlt
        jmp     .wait

; (0, 0) -> 0 when the image's reset vector, 16 bytes before its end, is a far jump
; into the BIOS segment, as SeaBIOS's is; 1 otherwise. SeaBIOS carries none of the
; configuration blocks the program's own sums (/CS) read.
platform_verify_image:
        push    es
        push    esi
        xor     ax, ax
        mov     es, ax
        mov     esi, [cs:image_buffer_address]
        add     esi, [cs:rom_size]
        sub     esi, RESET_VECTOR_FROM_END
        mov     ax, 1
        cmp     byte [es:esi], OPCODE_JMP_FAR
        jne     .done
        cmp     word [es:esi + 3], BIOS_SEGMENT
        jne     .done
        xor     ax, ax
.done:  pop     esi
        pop     es
        retf
