#pragma once
// The value parsers of the command line. Each takes the argument as typed (valid UTF-8 is
// checked by the parser before they run) and returns the value or the reason the parser
// reports as "invalid value '{}' for '{}': {reason}". The plain values they share with the
// features (numbers, USB identifiers, IPv4, white space) are read in app/value_text.h.
#include "app/features/printers/model.h"
#include "app/features/serve/serve_command.h"
#include "app/core/value_text.h"
#include "render/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrove {

// A bare port (127.0.0.1 with that port) or an IP socket address "a.b.c.d:port",
// "[v6]:port", "[v6%zone]:port". No names are looked up.
Result<ListenAddress, std::string> parse_listen_address(std::string_view text);

// PORT, HOST, HOST:PORT, [IPv6] or [IPv6]:PORT; the port is never 0 and defaults to 9100.
Result<NetworkTarget, std::string> parse_network_target(std::string_view text);

// The standard readers of integer and number options, with their standard reasons.
// Unsigned 16/32-bit: a signed 64-bit decimal, then "{} is not in 0..={max}".
Result<std::uint16_t, std::string> parse_u16_option(std::string_view text);
Result<std::uint32_t, std::string> parse_u32_option(std::string_view text);
// Unsigned 64-bit: optional "+", decimal digits.
Result<std::uint64_t, std::string> parse_u64_option(std::string_view text);
// 64-bit floating point: decimal with optional exponent, inf, infinity, nan (any case).
Result<double, std::string> parse_f64_option(std::string_view text);

}  // namespace kestrove
