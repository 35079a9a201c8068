; A stand-in BIOS image for the reference board REF-1 (AMD 29F002T, 256 KB): erased
; everywhere except what the board's own checks look at, so a run on the reference
; machine finds an image file that belongs to the board. Real images come from the
; image builder.
;   nasm -f bin -o REF.ROM image.asm

IMAGE_SIZE              equ 0x40000
BOARD_ID_OFFSET         equ 0x3E0C0     ; F000:E0C0 once the image is the running BIOS
RESET_VECTOR_OFFSET     equ IMAGE_SIZE - 16

        times   BOARD_ID_OFFSET - ($ - $$) db 0xFF
        db      "KERFLY-REF1", 0
        times   RESET_VECTOR_OFFSET - ($ - $$) db 0xFF
        db      0xEA                    ; jmp far F000:E05B, as at every PC reset vector
        dw      0xE05B, 0xF000
        db      "12/16/26", 0
        times   IMAGE_SIZE - ($ - $$) db 0xFF
