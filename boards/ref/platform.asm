; Platform module of the reference board REF-1.
;
; The board: a 256 KB AMD Am29F002T (top boot block) decoded at the top of the 4 GB
; space, 0xFFFC0000-0xFFFFFFFF. The chipset's flash control register at port 0xE8 lets
; write cycles through to the part while bit 0 is set and raises the boot-block line
; with bit 2; port 0xCF9 resets the board. The system BIOS carries the board's
; identification string at F000:E0C0.
;
; Procedures are far-called with word arguments pushed last first, so after the usual
; prologue the first is at [bp+6]; the result is in AX. They keep the caller's DS, BP,
; SI, DI and stack. All but platform_options run in flat real mode: a data segment
; register loaded with 0 there has base 0 and a 4 GB limit, so 32-bit offsets reach
; any address.
;
; /PF words (any case, separated by blanks or commas):
;   BOOTBLOCK  platform_init also raises the boot-block line (chipset bit 2)
;   KEEPBOOT   the boot block (the part's top 16 KB) is left as it is
;   POSTCODES  port 0x80 shows B0h + block before each block and C0h + block after it

        bits    16
        cpu     386
        org     0

FLASH_CONTROL_PORT      equ 0xE8
FLASH_WRITE_ENABLE      equ 0x01
FLASH_BOOT_UNLOCK       equ 0x04
RESET_CONTROL_PORT      equ 0xCF9
RESET_HARD              equ 0x02
RESET_CPU               equ 0x04
POST_CODE_PORT          equ 0x80
POST_BEFORE_BLOCK       equ 0xB0
POST_AFTER_BLOCK        equ 0xC0

MAKER_AMD               equ 0x01
PART_AM29F002T          equ 0xB0
PART_SIZE               equ 0x40000
FLASH_BASE              equ 0x100000000 - PART_SIZE
PIECE_SIZE              equ 0x10000

; Am29F002T command cycles: the part decodes A0-A10 of the unlock addresses.
UNLOCK_ADDRESS_1        equ 0x555
UNLOCK_ADDRESS_2        equ 0x2AA
UNLOCK_DATA_1           equ 0xAA
UNLOCK_DATA_2           equ 0x55
COMMAND_AUTOSELECT      equ 0x90
COMMAND_RESET           equ 0xF0

BLOCK_ERASE             equ 0x0002
BLOCK_SAVE              equ 0x0010
BLOCK_PROGRAM           equ 0x0020
BLOCK_RESTORE           equ 0x0040

; The board's settings (the image's BCPNVS area): sector SA5.
SETTINGS_AREA           equ 0x3A000
SETTINGS_SIZE           equ 0x2000

; Extended memory above the 1 MB the program and DOS use; the save area that follows
; the image holds the settings sector while the part is rewritten.
IMAGE_BUFFER            equ 0x00200000
RETRY_COUNT             equ 2

BOARD_ID_SEGMENT        equ 0xF000
BOARD_ID_OFFSET         equ 0xE0C0
REFUSAL_MAX             equ 75
OPCODE_JMP_FAR          equ 0xEA
BIOS_SEGMENT            equ 0xF000
RESET_VECTOR_FROM_END   equ 16

OPT_BOOTBLOCK           equ 0x01
OPT_KEEPBOOT            equ 0x02
OPT_POSTCODES           equ 0x04

; ---------------------------------------------------------------- header ----------

        db      "KERFLY reference board REF-1 platform module", 13, 10, 26
        times   64 - ($ - $$) db 0
        db      "ZQFD"
        db      "2.00"
        db      0
        db      "REF.ROM", 0
        times   86 - ($ - $$) db 0
rom_size:
        dd      PART_SIZE
        dd      0                       ; rom_address: for 0.10 modules only
        db      MAKER_AMD, PART_AM29F002T
        dw      0
        dd      0                       ; module_options
        dd      block_table
image_buffer_address:
        dd      IMAGE_BUFFER
        dd      0                       ; no device rows of its own
        dd      FLASH_BASE              ; id_maker_address
        dd      FLASH_BASE + 1          ; id_part_address
        dd      0
        db      "REF-1"
        times   138 - ($ - $$) db 0
        db      RETRY_COUNT
        dd      0                       ; address lines are wired straight
        times   256 - ($ - $$) db 0
        db      "ZQFC"
        dd      platform_init
        dd      platform_exit
        dd      platform_before_block
        dd      platform_after_block
        dd      platform_read_flash
        dd      platform_options
        dd      platform_read_id
        dd      platform_check_system
        dd      platform_reboot
        dd      platform_verify_image
        times   300 - ($ - $$) db 0

; ------------------------------------------------------------ block table ---------

; One entry per sector of the Am29F002T: SA0-SA2 64 KB, SA3 32 KB, the parameter
; sectors SA4 and SA5 of 8 KB and the 16 KB boot sector SA6. SA5 holds the settings
; area (the image's BCPNVS area), which the SAVE entry copies out before anything is
; erased and the RESTORE entry brings back after the sectors are rewritten. The
; program's load-time check of the table reads up to the first entry at image offset 0,
; so SA0 comes after the pair it must see whole.
%macro block 3                          ; offset in the part, size, attributes
        dd      %2, %1, FLASH_BASE + %1
        db      MAKER_AMD, PART_AM29F002T
        dw      %3
%endmacro
%macro sector 2                         ; offset in the part, size
        block   %1, %2, BLOCK_ERASE | BLOCK_PROGRAM
%endmacro

block_table:
        block   SETTINGS_AREA, SETTINGS_SIZE, BLOCK_SAVE
        sector  0x10000, 0x10000
        sector  0x20000, 0x10000
        sector  0x30000, 0x08000
        sector  0x38000, 0x02000
        sector  0x3A000, 0x02000
boot_block_entry:
        sector  0x3C000, 0x04000
        block   SETTINGS_AREA, SETTINGS_SIZE, BLOCK_RESTORE
        sector  0x00000, 0x10000
        times   16 db 0
BOOT_BLOCK_INDEX        equ (boot_block_entry - block_table) / 16

; ----------------------------------------------------------------- data -----------

board_options:
        db      0

; Length, word, option bit; a zero length ends the list.
option_words:
        db      9, "BOOTBLOCK", OPT_BOOTBLOCK
        db      8, "KEEPBOOT", OPT_KEEPBOOT
        db      9, "POSTCODES", OPT_POSTCODES
        db      0

board_id:
        db      "KERFLY-REF1", 0
refusal_with_id:
        db      "Not a KERFLY-REF1 board: this system's BIOS is for ", 0
refusal_without_id:
        db      "Not a KERFLY-REF1 board: this system's BIOS has no board ID", 0

; ----------------------------------------------------------- procedures -----------

; Opens write cycles to the part (and the boot-block line with BOOTBLOCK), leaving the
; register's other bits as they are.
platform_init:
        mov     ah, FLASH_WRITE_ENABLE
        test    byte [cs:board_options], OPT_BOOTBLOCK
        jz      .open
        or      ah, FLASH_BOOT_UNLOCK
.open:  in      al, FLASH_CONTROL_PORT
        or      al, ah
        out     FLASH_CONTROL_PORT, al
        xor     ax, ax
        retf

platform_exit:
        in      al, FLASH_CONTROL_PORT
        and     al, ~(FLASH_WRITE_ENABLE | FLASH_BOOT_UNLOCK) & 0xFF
        out     FLASH_CONTROL_PORT, al
        xor     ax, ax
        retf

; (block index, 0) -> 0 to program the block, 1 to leave it as it is.
platform_before_block:
        push    bp
        mov     bp, sp
        mov     ax, [bp + 6]
        test    byte [cs:board_options], OPT_KEEPBOOT
        jz      .post
        cmp     ax, BOOT_BLOCK_INDEX
        jne     .post
        mov     ax, 1
        pop     bp
        retf
.post:  mov     ah, POST_BEFORE_BLOCK
        call    post_block_code
        xor     ax, ax
        pop     bp
        retf

; (block index, 0) -> 0.
platform_after_block:
        push    bp
        mov     bp, sp
        mov     ax, [bp + 6]
        mov     ah, POST_AFTER_BLOCK
        call    post_block_code
        xor     ax, ax
        pop     bp
        retf

; AH: the code's high nibble, AL: the block index. Only with POSTCODES.
post_block_code:
        test    byte [cs:board_options], OPT_POSTCODES
        jz      .done
        and     al, 0x0F
        or      al, ah
        out     POST_CODE_PORT, al
.done:  ret

; (piece index, 0, buffer offset, buffer segment) -> the next index, 0 after the last
; piece, -1 for an index past the part. Copies 64 KB piece `index` of the part.
platform_read_flash:
        push    bp
        mov     bp, sp
        push    ds
        push    es
        push    esi
        push    edi
        push    ecx
        mov     dx, [cs:rom_size + 2]   ; pieces in the part
        mov     bx, [bp + 6]
        cmp     bx, dx
        jae     .bad
        movzx   esi, bx
        shl     esi, 16
        add     esi, FLASH_BASE
        movzx   edi, word [bp + 12]
        shl     edi, 4
        movzx   ecx, word [bp + 10]
        add     edi, ecx
        xor     cx, cx
        mov     ds, cx
        mov     es, cx
        mov     ecx, PIECE_SIZE / 4
        cld
        a32 rep movsd
        inc     bx
        cmp     bx, dx
        jb      .next
        xor     bx, bx
.next:  mov     ax, bx
        jmp     .done
.bad:   mov     ax, -1
.done:  pop     ecx
        pop     edi
        pop     esi
        pop     es
        pop     ds
        pop     bp
        retf

; (far pointer to the /PF string) -> 0 when every word is known, 1 otherwise. Known
; words take effect even when another is refused; the run ends then anyway.
platform_options:
        push    bp
        mov     bp, sp
        push    ds
        push    si
        push    di
        lds     si, [bp + 6]
        xor     dx, dx                  ; DL: words not known
.next_word:
        lodsb
        test    al, al
        jz      .end
        call    separator
        je      .next_word
        lea     bx, [si - 1]            ; the word's first character
.scan:  lodsb
        test    al, al
        jz      .word_end
        call    separator
        jne     .scan
.word_end:
        dec     si                      ; back on the separator or the NUL
        mov     cx, si
        sub     cx, bx                  ; the word's length
        test    ch, ch
        jnz     .unknown
        mov     di, option_words
.try:   mov     al, [cs:di]
        test    al, al
        jz      .unknown
        cmp     al, cl
        jne     .skip
        call    same_word
        je      .known
.skip:  movzx   ax, byte [cs:di]
        add     di, ax
        add     di, 2                   ; the length and the option bytes
        jmp     .try
.known: movzx   ax, byte [cs:di]
        add     di, ax
        mov     al, [cs:di + 1]
        or      [cs:board_options], al
        jmp     .next_word
.unknown:
        mov     dl, 1
        jmp     .next_word
.end:   movzx   ax, dl
        pop     di
        pop     si
        pop     ds
        pop     bp
        retf

; AL: a character -> ZF set for a blank, a tab or a comma.
separator:
        cmp     al, ' '
        je      .done
        cmp     al, 9
        je      .done
        cmp     al, ','
.done:  ret

; DS:BX the word, CX its length, CS:DI+1 a known word of that length -> ZF set when
; they are the same in any case. Keeps BX, CX, DI and SI.
same_word:
        push    si
        push    di
        push    cx
        mov     si, bx
        inc     di
.compare:
        lodsb
        cmp     al, 'a'
        jb      .upper
        cmp     al, 'z'
        ja      .upper
        sub     al, 'a' - 'A'
.upper: cmp     al, [cs:di]
        jne     .done
        inc     di
        loop    .compare
        cmp     al, al                  ; every character matched
.done:  pop     cx
        pop     di
        pop     si
        ret

; (default IDs, 0) -> maker + 256 * device as the part reports them in autoselect
; mode; 0 when the part does not answer (a floating bus reads FFh). The command cycles
; need writes open; the register is put back as it was.
platform_read_id:
        push    es
        push    esi
        in      al, FLASH_CONTROL_PORT
        mov     bl, al
        or      al, FLASH_WRITE_ENABLE
        out     FLASH_CONTROL_PORT, al
        xor     ax, ax
        mov     es, ax
        mov     esi, FLASH_BASE
        mov     byte [es:esi + UNLOCK_ADDRESS_1], UNLOCK_DATA_1
        mov     byte [es:esi + UNLOCK_ADDRESS_2], UNLOCK_DATA_2
        mov     byte [es:esi + UNLOCK_ADDRESS_1], COMMAND_AUTOSELECT
        mov     cl, [es:esi]
        mov     ch, [es:esi + 1]
        mov     byte [es:esi], COMMAND_RESET
        mov     al, bl
        out     FLASH_CONTROL_PORT, al
        mov     ax, cx
        cmp     ax, 0xFFFF
        jne     .done
        xor     ax, ax
.done:  pop     esi
        pop     es
        retf

; (far pointer to 176 zero bytes) -> 0 when the running BIOS names this board; else
; 1 with the reason in the buffer.
platform_check_system:
        push    bp
        mov     bp, sp
        push    ds
        push    es
        push    si
        push    di
        mov     ax, BOARD_ID_SEGMENT
        mov     ds, ax
        mov     si, BOARD_ID_OFFSET
        mov     di, board_id
.compare:
        lodsb
        cmp     al, [cs:di]
        jne     .refuse
        inc     di
        test    al, al
        jnz     .compare
        xor     ax, ax
        jmp     .done
.refuse:
        les     di, [bp + 6]
        mov     si, BOARD_ID_OFFSET
        call    printable
        mov     bx, refusal_without_id
        jne     .text
        mov     bx, refusal_with_id
.text:  mov     al, [cs:bx]
        test    al, al
        jz      .found_id
        stosb
        inc     bx
        jmp     .text
.found_id:
        cmp     bx, refusal_without_id - 1
        jne     .ended
        ; The ID as the BIOS has it, as much as fits.
        mov     cx, REFUSAL_MAX - (refusal_without_id - refusal_with_id - 1)
.copy:  call    printable
        jne     .ended
        movsb
        loop    .copy
.ended: mov     byte [es:di], 0
        mov     ax, 1
.done:  pop     di
        pop     si
        pop     es
        pop     ds
        pop     bp
        retf

; DS:SI -> ZF set when it is a printable ASCII character.
printable:
        mov     al, [si]
        cmp     al, ' '
        jb      .no
        cmp     al, '~'
        ja      .no
        cmp     al, al
        ret
.no:    or      al, 1                   ; never 0, so ZF is clear
        ret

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
; into the BIOS segment; 1 otherwise.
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
