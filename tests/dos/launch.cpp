// LAUNCH.COM, for the tests: runs "COUNTDOW 2" with its standard output on
// a handle that cannot be written, and writes how it ended to a file.  Its
// command tail is a letter and that file's name, as in "c CLOSED.ST":
//   c  handle 1 closed
//   r  handle 1 on RO.TXT, opened for reading only
//   n  handle 1 as it is
// The file holds DOS's termination type and the child's status, in
// decimal: "0 1" for a normal end with status 1.
#include <cstddef>
#include <cstdint>

extern "C" char command_tail[];

namespace {

// DOS's EXEC parameter block: the environment (0: a copy of ours), then
// far pointers to the command tail and the two FCBs.
struct [[gnu::packed]] ExecBlock {
	std::uint16_t environment;
	std::uint16_t tail_offset;
	std::uint16_t tail_segment;
	std::uint16_t fcb1_offset;
	std::uint16_t fcb1_segment;
	std::uint16_t fcb2_offset;
	std::uint16_t fcb2_segment;
};

char program[] = "COUNTDOW.COM";
char child_tail[] = "\x02 2\r";
char read_only[] = "RO.TXT";
ExecBlock block;

// INT 21h with AX, BX, CX, DX: AX as DOS leaves it, and the carry flag.
bool dos(std::uint16_t &ax, std::uint16_t bx, std::uint16_t cx, const void *dx)
{
	bool failed = false;
	asm volatile("int $0x21"
		     : "+a"(ax), "=@ccc"(failed)
		     : "b"(bx), "c"(cx), "d"(dx)
		     : "memory");
	return failed;
}

std::uint16_t code_segment()
{
	std::uint16_t segment = 0;
	asm("mov %%cs, %0" : "=r"(segment));
	return segment;
}

}  // namespace

// EXEC keeps no register but CS and IP on some DOS versions: the stack
// pointer is kept in the code segment, and the rest set again from CS.
extern "C" std::uint32_t saved_esp;
std::uint32_t saved_esp;

extern "C" int dos_main()
{
	char *text = command_tail + 1;
	const std::size_t length = static_cast<unsigned char>(command_tail[0]);
	text[length] = '\0';
	if (length < 3)
		return 2;
	const char mode = text[1];
	char *const name = text + 3;

	// A .COM program holds all memory: keep its own 64 KB, free the rest.
	std::uint16_t ax = 0x4a00;
	if (dos(ax, 0x1000, 0, nullptr))
		return 3;

	if (mode == 'c') {
		ax = 0x3e00;
		if (dos(ax, 1, 0, nullptr))
			return 4;
	} else if (mode == 'r') {
		ax = 0x3d00;
		if (dos(ax, 0, 0, read_only))
			return 5;
		const std::uint16_t handle = ax;
		ax = 0x4600;
		if (dos(ax, handle, 1, nullptr))
			return 6;
	}

	const std::uint16_t segment = code_segment();
	block.tail_offset =
		static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(child_tail));
	block.tail_segment = segment;
	block.fcb1_offset = 0x5c;  // the FCBs of our own PSP
	block.fcb1_segment = segment;
	block.fcb2_offset = 0x6c;
	block.fcb2_segment = segment;
	bool failed = false;
	asm volatile("push %%ebp\n\t"
		     "mov %%esp, %%cs:saved_esp\n\t"
		     "mov $0x4b00, %%ax\n\t"
		     "int $0x21\n\t"
		     "setc %%cl\n\t"
		     "mov %%cs, %%dx\n\t"
		     "mov %%dx, %%ds\n\t"
		     "mov %%dx, %%es\n\t"
		     "mov %%dx, %%ss\n\t"
		     "mov %%cs:saved_esp, %%esp\n\t"
		     "pop %%ebp"
		     : "=c"(failed)
		     : "d"(program), "b"(&block)
		     : "eax", "esi", "edi", "memory", "cc");
	if (failed)
		return 7;

	ax = 0x4d00;
	dos(ax, 0, 0, nullptr);
	char report[12];
	std::size_t n = 0;
	const unsigned values[] = {static_cast<unsigned>(ax >> 8u),
				   static_cast<unsigned>(ax & 0xffu)};
	for (const unsigned value : values) {
		if (n > 0)
			report[n++] = ' ';
		if (value >= 100)
			report[n++] = static_cast<char>('0' + value / 100);
		if (value >= 10)
			report[n++] = static_cast<char>('0' + value / 10 % 10);
		report[n++] = static_cast<char>('0' + value % 10);
	}
	report[n++] = '\r';
	report[n++] = '\n';

	ax = 0x3c00;
	if (dos(ax, 0, 0, name))
		return 8;
	const std::uint16_t file = ax;
	ax = 0x4000;
	if (dos(ax, file, static_cast<std::uint16_t>(n), report))
		return 9;
	ax = 0x3e00;
	dos(ax, file, 0, nullptr);
	return 0;
}
