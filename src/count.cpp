#include "countdown.hpp"

template <class Char> static std::int16_t count_from(const Char *p)
{
	while (*p == ' ' || *p == '\t')
		p++;
	const bool negative = *p == '-';
	if (*p == '+' || *p == '-')
		p++;

	// Unsigned 16-bit arithmetic wraps exactly as the count does, for an
	// argument of any length and without overflow.
	std::uint16_t value = 0;
	for (; *p >= '0' && *p <= '9'; p++)
		value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(*p - '0'));
	if (negative)
		value = static_cast<std::uint16_t>(0u - value);
	return static_cast<std::int16_t>(value);
}

std::int16_t count_from_argument(const char *argument)
{
	return count_from(argument);
}

std::int16_t count_from_argument(const wchar_t *argument)
{
	return count_from(argument);
}
