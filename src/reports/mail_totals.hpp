#pragma once

#include <string>

namespace talverin::reports {

void MailTotals(const std::string& input, const std::string& output);
void FileList(const std::string& input, const std::string& output);

}  // namespace talverin::reports
