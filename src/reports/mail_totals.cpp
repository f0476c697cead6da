#include "reports/mail_totals.hpp"


namespace talverin::reports {

void MailTotals(const std::string&, const std::string&) { }
void FileList(const std::string&, const std::string&) { }

}  // namespace talverin::reports
