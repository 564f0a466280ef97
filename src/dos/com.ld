/* COUNTDOW.COM: DOS loads a .COM image at offset 0x100 of a segment, after
   the 256 bytes of the PSP, and starts it at its first byte. */
OUTPUT_FORMAT(binary)
ENTRY(start)

SECTIONS
{
	command_tail = 0x80;

	. = 0x100;
	.text : { KEEP(*(.start)) *(.text .text.*) }
	.rodata : { *(.rodata .rodata.*) }
	.data : { *(.data .data.*) }
	.bss (NOLOAD) : {
		__bss_start = .;
		*(.bss .bss.*) *(COMMON)
		__bss_end = .;
	}
	/DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame*) }
}

/* DOS puts the stack at the top of the segment. */
ASSERT(__bss_end <= 0xF000, "COUNTDOW.COM leaves no room for its stack")
