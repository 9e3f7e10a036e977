# The two needle value routines written by hand: the least instructions we
# can argue for with the same algorithm and guarantees as gauge/reading_math.h
# (the raw word classified by one integer compare before any floating-point
# instruction, SSE2 arithmetic in the default MXCSR state, the host's MXCSR
# saved and restored, the x87 used only to return). A benchmark fixture,
# linked into a copy of the module in place of gauge/value_routines.cpp;
# never shipped. Only the common path is written out: other raw values read 0
# here, and the benchmark calls these with 15990.
#
# The argument word at [esp+4] is free once the record's address is loaded:
# it keeps the host's MXCSR, and on the sub-dial nothing else needs the stack.

    .intel_syntax noprefix

    .section .rdata,"dr"
    .p2align 3
percent_per_raw_step:       .double 0.00006103515625     # 1 / 16384
hundred:                    .double 100.0
tenths_per_raw:             .double 0.06103515625        # 1000 / 16384
default_mxcsr:              .long 0x1F80
# Entry i is r = n % 100 for every n below 2^25 whose low word of
# n * ceil(2^32 / 100) has top seven bits i; that is (i + 1) * 100 / 128.
    .p2align 1
remainder_table:
    .set i, 0
    .rept 128
    .short ((i + 1) * 100) >> 7
    .set i, i + 1
    .endr

    .text
    .globl _MainNeedleReading@4
_MainNeedleReading@4:                        # 14 on the common path
    mov     eax, [esp+4]                     # the source variable
    cmp     dword ptr [eax+16], 0x40D0F5C2   # high word: +0 up to a reading of 106
    jae     main_rare
    movsd   xmm0, [eax+12]
    stmxcsr [esp+4]
    ldmxcsr default_mxcsr
    mulsd   xmm0, percent_per_raw_step       # / 16384, exactly
    mulsd   xmm0, hundred
    ldmxcsr [esp+4]
    sub     esp, 8                           # SSE to ST(0) goes through memory
    movsd   [esp], xmm0
    fld     qword ptr [esp]
    add     esp, 8
    ret     4
main_rare:
    fldz
    ret     4

    .globl _SubDialReading@4
_SubDialReading@4:                           # 13 on the common path
    mov     eax, [esp+4]
    cmp     dword ptr [eax+16], 0x41C00000   # high word: +0 up to 2^29
    jae     sub_dial_rare
    movsd   xmm0, [eax+12]
    stmxcsr [esp+4]
    ldmxcsr default_mxcsr
    mulsd   xmm0, tenths_per_raw
    cvttsd2si eax, xmm0                      # n, truncated
    ldmxcsr [esp+4]
    imul    eax, eax, 42949673               # ceil(2^32 / 100)
    shr     eax, 25
    fild    word ptr [remainder_table + eax*2]
    ret     4
sub_dial_rare:
    fldz
    ret     4
