#include "digest/log_fields.hpp"


namespace talverin::digest {

std::string HeaderText(std::string_view) { return {}; }
std::string HeaderDate(std::string_view) { return {}; }
std::string EntryTime(std::string_view) { return {}; }
std::string PointTime(std::string_view) { return {}; }
std::string EntryText(std::string_view) { return {}; }
std::string FileNameOfPath(std::string_view) { return {}; }
std::string PathFromDrive(std::string_view) { return {}; }
std::string ByteCountText(std::string_view) { return {}; }
std::string RequestedItem(std::string_view) { return {}; }
std::string AfterLastComma(std::string_view) { return {}; }
std::string BetweenCommas(std::string_view) { return {}; }
std::string CpsText(std::string_view) { return {}; }

}  // namespace talverin::digest
