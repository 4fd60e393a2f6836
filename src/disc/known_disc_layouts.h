#pragma once
// SHA-1 digests of single-file images of the disc whose track layout is
// known. Only someone who holds the original disc can fill this table.
#include <span>
#include <string_view>

namespace brackwind {

std::span<const std::string_view> KnownDiscLayoutDigests();

}  // namespace brackwind
