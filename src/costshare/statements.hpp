// Cost-share statements: the sysop's template CostRpt.TPL filled with one
// node's figures and posted to that node.
#pragma once

#include <string>
#include <string_view>

#include "common/run_config.hpp"

namespace talverin::costshare {

inline constexpr const char* kTemplateFile = "CostRpt.TPL";

struct StatementValues {
  std::string node;
  std::string sysop;
  std::string kilobytes;
  std::string costText;
  std::string startDate;
  std::string endDate;
};

// Replaces the first occurrence of each placeholder, in the order @NAME@,
// @NODE@, @COST@, @MSGS@, @STARTDATE@, @ENDDATE@; the line is cut to 255
// characters after each replacement.
std::string FillTemplate(const RunConfig& config, std::string_view line, const StatementValues& values);

// Fills the template into Report.tmp and posts it to the node's sysop.
void PostStatement(const RunConfig& config, const StatementValues& values, const std::string& subject);

}  // namespace talverin::costshare
