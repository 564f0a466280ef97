// countdown as a DOS .COM program.  DOS loads the image at offset 0x100 of
// one segment, after the PSP, with CS, DS, ES and SS all on it; the
// compiler's 16-bit code uses 32-bit registers, but every address it
// forms stays below 64 KB.
#include <cstddef>
#include <cstdint>

#include "dos.hpp"

// The PSP's command tail: its length at 80h, its text from 81h (com.ld).
extern "C" const char command_tail[];

// DOS Get Time, in whole seconds since midnight.  It moves with the BIOS
// tick, about every 55 ms, so each new second is seen within one tick of
// DOS's change.  At midnight it wraps; any difference ends a wait.
static std::int32_t seconds_now()
{
	std::uint16_t ax = 0x2c00;
	std::uint16_t cx = 0;
	std::uint16_t dx = 0;
	asm volatile("int $0x21" : "+a"(ax), "=c"(cx), "=d"(dx));
	return (cx >> 8) * 3600 + (cx & 0xff) * 60 + (dx >> 8);
}

// DOS Write on handle 1, standard output, so that redirection works: the
// count written, or -1 when DOS sets the carry flag.
static int dos_write(const char *text, std::size_t length)
{
	std::uint16_t ax = 0x4000;
	bool failed = false;
	asm volatile("int $0x21"
		     : "+a"(ax), "=@ccc"(failed)
		     : "b"(std::uint16_t{1}), "c"(static_cast<std::uint16_t>(length)), "d"(text)
		     : "memory");
	return failed ? -1 : ax;
}

extern "C" int dos_main()
{
	return run(command_tail + 1, static_cast<unsigned char>(command_tail[0]), seconds_now,
		   dos_write);
}
