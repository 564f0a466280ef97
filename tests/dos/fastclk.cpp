// FASTCLK.COM, for the tests: makes DOS's clock run N times as fast, for
// the runs that time nothing, and as it should again with N = 1.  Its
// command tail is N, from 1 to 256.  DOS's clock counts the BIOS's timer
// ticks, one at each interrupt of the PC's timer (channel 0 of its 8254),
// which comes once in 65536 of the timer's cycles: once in 65536 / N, it
// comes N times as often, and each second of DOS's is 1 / N of a second.
#include <cstddef>
#include <cstdint>

extern "C" char command_tail[];

namespace {

void out(std::uint16_t port, std::uint8_t value)
{
	asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

}  // namespace

extern "C" int dos_main()
{
	const std::size_t length = static_cast<unsigned char>(command_tail[0]);
	std::uint32_t factor = 0;
	for (std::size_t i = 1; i <= length; i++) {
		const char c = command_tail[i];
		if (c >= '0' && c <= '9')
			factor = factor * 10 + static_cast<std::uint32_t>(c - '0');
		else if (c != ' ' && c != '\t')
			return 1;
		if (factor > 256)
			return 1;
	}
	if (factor == 0)
		return 1;
	// 65536 itself is written as 0
	const std::uint32_t divisor = 65536 / factor;
	asm volatile("cli");
	out(0x43, 0x36);  // channel 0, its low byte then its high one, mode 3
	out(0x40, static_cast<std::uint8_t>(divisor & 0xffu));
	out(0x40, static_cast<std::uint8_t>((divisor >> 8u) & 0xffu));
	asm volatile("sti");
	return 0;
}
