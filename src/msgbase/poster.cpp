#include "msgbase/poster.hpp"


namespace talverin::msgbase {

void PostReport(const RunConfig&, const std::string&, const std::string&, const std::string&, const std::string&) { }

}  // namespace talverin::msgbase
