// Per-node traffic totals: the mail exchanged with every remote node, and the
// files sent and received, taken from the sorted transfer lists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace talverin::reports {

// Kilobytes of a byte count: n div 1024, plus 1 from a remainder of 512, and
// never less than 1 (also for 0 or a negative count).
std::int32_t BytesToKb(std::int32_t n);

// Whether a file name (columns 21-32 of a transfer line, trailing blanks
// removed) counts as mail, and whether it is listed as a file. The two rules
// are not complementary.
bool IsMailName(std::string_view name);
bool IsListedFileName(std::string_view name);

void MailTotals(const std::string& input, const std::string& output);
void FileList(const std::string& input, const std::string& output);

}  // namespace talverin::reports
