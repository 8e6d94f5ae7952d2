#pragma once
// The gzip content coding of answers: whether a request accepts it (Accept-Encoding, RFC 9110
// 12.5.3) and the coded form of a body (RFC 1952, through zlib).
#include <string>
#include <string_view>

#include "app/http/router.h"

namespace kestrove::web {

// Whether the request's Accept-Encoding fields give "gzip" (or its alias "x-gzip"), or failing
// that "*", a weight above 0 (the last element naming it counts). No field or an empty one: no.
// An element that does not parse is passed over. Names compare without regard to letter case.
bool accepts_gzip(const HttpRequest& request);

// `bytes` in the gzip format, compressed at the fastest level (ISA-L where it is built, else
// zlib): the first client that takes gzip waits for it.
std::string gzip_compress(std::string_view bytes);

}  // namespace kestrove::web
