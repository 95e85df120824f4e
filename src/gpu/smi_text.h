#pragma once
// The CSV text nvidia-smi prints for "--format=csv,noheader,nounits": lines, fields and the
// numbers in them. The tool's output is untrusted: nothing here assumes its shape. Pure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumo::gpu {

// `bytes` decoded as UTF-8 (ill-formed parts become U+FFFD) and split at every line feed.
std::vector<std::string> smi_output_lines(std::string_view bytes);

// The fields of `line` split at every comma (no quoting), each trimmed of Unicode white space
// at both ends. The views point into `line`.
std::vector<std::string_view> smi_fields(std::string_view line);

// Whether `field` can be a GPU identifier: at least 4 bytes, beginning "GPU-".
bool is_gpu_uuid_field(std::string_view field);

// Decimal digits with an optional leading "+", within the width of the type; none for an
// empty field, a sign "-", any other character or an overflow.
std::optional<std::uint32_t> smi_u32(std::string_view field);
std::optional<std::uint64_t> smi_u64(std::string_view field);

// A power reading in watts: trailing spaces and ASCII letters (a unit) removed, trimmed, read
// as a decimal floating-point number and rounded to the nearest integer (halves away from
// zero), clamped to 0..4294967295 (negative and NaN give 0, infinite 4294967295); none when
// it is not a number.
std::optional<std::uint32_t> smi_watts(std::string_view field);

}  // namespace vellumo::gpu
