// The start of a DOS .COM program, first in its image (com.ld): DOS sets
// only SP, and clears no memory.  It clears the program's zeroed data,
// calls dos_main() and hands its status back to DOS in AL.  No Ctrl-C
// handler: DOS's own ends the process.
extern "C" int dos_main();

extern "C" [[gnu::naked, gnu::section(".start")]] void start()
{
	asm("cld\n\t"
	    "movzwl %sp, %esp\n\t"
	    "mov $__bss_start, %di\n\t"
	    "mov $__bss_end, %cx\n\t"
	    "sub %di, %cx\n\t"
	    "xor %al, %al\n\t"
	    "rep stosb\n\t"
	    "call dos_main\n\t"
	    "mov $0x4c, %ah\n\t"
	    "int $0x21");
}
