#include "common/text.hpp"


namespace talverin {

std::string LeftJustify(std::string_view, int, char) { return {}; }
std::string Centre(std::string_view, int, char) { return {}; }
std::string RightJustify(std::string_view, int, char) { return {}; }
std::string UpperCase(std::string_view) { return {}; }
std::string TrimRight(std::string_view) { return {}; }
std::string TrimLeft(std::string_view) { return {}; }
std::string Trim(std::string_view) { return {}; }
int LastPosition(char, std::string_view) { return {}; }
int NthPosition(char, std::string_view, int) { return {}; }
std::string NthWord(std::string_view, int) { return {}; }
std::int16_t TextToInt16(std::string_view) { return {}; }
std::int32_t TextToInt32(std::string_view) { return {}; }
std::string Int16ToText(std::int16_t) { return {}; }
std::string Int32ToText(std::int32_t) { return {}; }
std::string Chars(std::string_view, int, int) { return {}; }
std::string CharsFrom(std::string_view, int) { return {}; }
int Position(std::string_view, std::string_view) { return {}; }
bool Contains(std::string_view, std::string_view) { return {}; }
std::string Cut255(std::string_view) { return {}; }

}  // namespace talverin
