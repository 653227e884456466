// The get-schema format as a text-comparing server reads it: the characters of the
// request's <format> element, whatever prefix they carry (--get-schema-format=text).
#pragma once

#include <string>

namespace vts {

// raw is the whole <rpc> message as it arrived. The trimmed text of its first <format>
// element (of any prefix); "" when there is none or it is empty.
std::string raw_format_text(const std::string &raw);

}  // namespace vts
