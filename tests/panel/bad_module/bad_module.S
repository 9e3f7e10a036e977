/* A gauge module whose routines each break one rule of the host's calling
   convention, so the tests can see every guard of the emulated host fire.
   Records are laid out by hand; offsets as the host reads them. */

        .text
/* Answers the notification code itself: 1 (success) for process attach, 0
   for process detach, which the host must report. Answers 0xBAD instead when
   the module handle is not the load address or the reserved word is not 0. */
        .globl _DllEntry@12
_DllEntry@12:
        movl    8(%esp), %eax
        cmpl    $___ImageBase, 4(%esp)
        je      1f
        movl    $0xBAD, %eax
1:      cmpl    $0, 12(%esp)
        je      2f
        movl    $0xBAD, %eax
2:      ret     $12

harmless:                       /* no arguments, does nothing */
        ret
harmless_with_value:
        ret     $4
clobbers_ebx:
        xorl    %ebx, %ebx
        ret
keeps_its_argument:             /* install takes one word and must remove it */
        ret
loops_forever:
        jmp     loops_forever
writes_its_own_data:           /* allowed: scratch lies in a writable section */
        movl    $1, scratch
        ret
writes_its_constants:
        movl    $1, constant
        ret
runs_wrmsr:
        wrmsr
        ret
writes_a_port:
        movw    $0x3F8, %dx
        outb    %al, %dx
        ret
writes_dr7:
        movl    $0x400, %eax
        movl    %eax, %dr7
        ret
sets_x87_single_precision:      /* install: changes the control word, removes its argument */
        subl    $4, %esp
        movw    $0x007F, (%esp)
        fldcw   (%esp)
        addl    $4, %esp
        ret     $4
sets_mxcsr_round_down:
        subl    $4, %esp
        movl    $0x3F80, (%esp)
        ldmxcsr (%esp)
        addl    $4, %esp
        ret
moves_the_top:                  /* nothing valid, but the caller's stack shifted */
        fincstp
        ret
runs_int_2e:
        int     $0x2e
        ret     $4
calls_an_import:
        call    *__imp__GetTickCount@0
        ret
sets_direction_flag:
        std
        ret     $4
leaves_x87_value:
        fld1
        ret
runs_its_data:
        jmp     scratch
calls_unknown_entry:            /* entry 30 (offset 120) is not one the host offers */
        movl    _ImportTable+4, %eax
        call    *120(%eax)
        ret
hands_over_host_memory:         /* install: the host's own service table as the root element */
        movl    _ImportTable+4, %eax
        pushl   4(%esp)
        pushl   %eax
        call    *100(%eax)
        ret     $4
reads_unmapped:
        movl    0x10, %eax
        ret     $4
clobbers_esi:
        xorl    %esi, %esi
        ret
clobbers_edi:
        xorl    %edi, %edi
        ret
clobbers_ebp:
        xorl    %ebp, %ebp
        ret     $4
no_reading:                     /* a value routine that returns nothing */
        ret     $4
two_readings:
        fld1
        fld1
        ret     $4
one_reading:                    /* returns its variable's value, untouched */
        movl    4(%esp), %eax
        fldl    12(%eax)
        ret     $4
x87_square:                     /* the value squared at the x87's precision */
        movl    4(%esp), %eax
        fldl    12(%eax)
        fmul    %st(0), %st
        ret     $4
sse_two_over:                   /* 2 divided by the value, in SSE, rounded as MXCSR says */
        movl    4(%esp), %eax
        movsd   two, %xmm0
        divsd   12(%eax), %xmm0
        subl    $8, %esp
        movsd   %xmm0, (%esp)
        fldl    (%esp)
        addl    $8, %esp
        ret     $4

        .data
        .globl _ImportTable
_ImportTable:
        .long   0x0F, 0, 0, 0

        .globl _Linkage
_Linkage:
        .long   0x13, harmless, writes_its_own_data, 0, 0, 0
        .long   header_a, header_b, header_c, header_d, 0

/* GaugeHeader: version, name, element list, the seven routines, zero, size, ten zeros. */
header_a:
        .long   610, name_a, elements
        .long   clobbers_ebx, keeps_its_argument, loops_forever, writes_its_own_data
        .long   sets_direction_flag, leaves_x87_value, runs_its_data
        .long   0, 100
        .fill   10, 4, 0
header_b:
        .long   610, name_b, elements
        .long   calls_unknown_entry, reads_unmapped, clobbers_esi, clobbers_edi
        .long   clobbers_ebp, harmless, harmless
        .long   0, 200
        .fill   10, 4, 0

/* Each routine of this gauge does something user-mode code may not, or
   leaves the CPU state changed. */
header_c:
        .long   610, name_c, elements
        .long   runs_wrmsr, sets_x87_single_precision, writes_a_port, writes_dr7
        .long   runs_int_2e, sets_mxcsr_round_down, moves_the_top
        .long   0, 300
        .fill   10, 4, 0
/* And these break the host's memory or call what it does not provide. */
header_d:
        .long   610, name_d, elements
        .long   writes_its_constants, hands_over_host_memory, calls_an_import, harmless
        .long   harmless_with_value, harmless, harmless
        .long   0, 400
        .fill   10, 4, 0

elements:
        .long   needle_no_reading, 0
children:
        .long   needle_two_readings, 0
grandchildren:
        .long   needle_one_reading, 0
great_grandchildren:
        .long   needle_x87_square, needle_sse_two_over, 0
failures:
        .long   7, 9, 0, 0

/* NeedleElement: the 60-byte element header, the source variable (28 bytes),
   value routine, three zeros, second point, scale table and its length, 26 zeros. */
        .macro  needle resource, x, y, child_list, routine, entries
        .long   1, \resource, \x, \y, 0, 0, 3, 4, header_a, 0, \child_list, failures, 0x4003, 0, 0
        .long   135, 0, 0, 0, 0, 0, 0
        .long   \routine, 0, 0, 0, \x, \y + 10, scale, \entries
        .fill   26, 4, 0
        .endm
needle_no_reading:
        needle  8195, 50, 60, children, no_reading, 2
needle_two_readings:
        needle  8192, 70, 80, grandchildren, two_readings, 1
needle_one_reading:
        needle  8193, 90, 100, great_grandchildren, one_reading, 0
needle_x87_square:
        needle  8194, 0, 0, 0, x87_square, 0
needle_sse_two_over:
        needle  8196, 0, 0, 0, sse_two_over, 0

/* ScalePoint: point, reading, a zero double. */
scale:
        .long   1, 2
        .double 0.0, 0.0
        .long   3, 4
        .double 42.5, 0.0

scratch:
        .long   0
two:    .double 2.0

name_a: .asciz  "bad.a"
name_b: .asciz  "bad.b"
name_c: .asciz  "bad.c"
name_d: .asciz  "bad.d"

        .section .rdata, "dr"
constant:
        .long   7
