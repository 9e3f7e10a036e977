# The two needle value routines written by hand: the least instructions we
# can argue for with the same algorithm and guarantees as gauge/reading_math.h
# (the raw value classified by one integer compare, SSE2 arithmetic in the
# default MXCSR state, the host's MXCSR saved and restored, the x87 used only
# to return). A benchmark fixture, linked into a copy of the module in place
# of gauge/value_routines.cpp; never shipped. Only the common path is written
# out: other raw values read 0 here, and the benchmark calls these with 15990.
#
# The argument word at [esp+4] is free once the record's address is loaded:
# it keeps the host's MXCSR, and on the sub-dial nothing else needs the stack.
# The main needle's common path (raw values from 2 up to 131072) gives only
# normal readings, which `fld qword` loads without raising the x87's
# denormal operand; the module's own routine returns the subnormal readings
# of smaller raw values in the 80-bit form, on its rare path.

    .intel_syntax noprefix

    .section .rdata,"dr"
    .p2align 3
percent_per_raw:            .double 0.006103515625       # 100 / 16384
limit:                      .double 106.0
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
_MainNeedleReading@4:                        # 13 on the common path
    mov     eax, [esp+4]                     # the source variable
    cmp     byte ptr [eax+19], 0x40          # top byte: raw from 2 up to 131072
    jne     main_rare
    push    dword ptr [esp]                  # return address one slot down: [esp+4] to [esp+12) is scratch
    movsd   xmm0, [eax+12]                   # the raw value
    stmxcsr [esp+4]                          # the host's MXCSR
    ldmxcsr default_mxcsr                    # round to nearest, all masked, no FTZ or DAZ
    mulsd   xmm0, percent_per_raw            # raw / 16384 is exact here: one rounding
    minsd   xmm0, limit                      # held at 106
    ldmxcsr [esp+4]                          # the host's MXCSR back, flags and all
    movsd   [esp+4], xmm0                    # SSE to ST(0) goes through memory
    fld     qword ptr [esp+4]                # a normal double: no denormal operand
    ret     8                                # the argument and the scratch slot
main_rare:
    fldz
    ret     4

    .globl _SubDialReading@4
_SubDialReading@4:                           # 13 on the common path
    mov     eax, [esp+4]                     # the source variable
    cmp     dword ptr [eax+16], 0x41C00000   # high word: +0 up to 2^29
    jae     sub_dial_rare
    movsd   xmm0, [eax+12]                   # the raw value
    stmxcsr [esp+4]                          # the host's MXCSR
    ldmxcsr default_mxcsr                    # round to nearest, all masked, no FTZ or DAZ
    mulsd   xmm0, tenths_per_raw             # tenths of a percent
    cvttsd2si eax, xmm0                      # n, truncated
    ldmxcsr [esp+4]                          # the host's MXCSR back, flags and all
    imul    eax, eax, 42949673               # ceil(2^32 / 100): r / 100 of the way round
    shr     eax, 25                          # its top seven bits tell r apart
    fild    word ptr [remainder_table + eax*2]   # r, a small integer: exact
    ret     4
sub_dial_rare:
    fldz
    ret     4
