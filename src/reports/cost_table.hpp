// The call cost table: the rate in cents per started minute for a dialled
// number, from the text file that COSTFILE names.
//
// The file holds, in this order: a dial line (the first line that contains
// DIAL in any case; its third word is the local prefix), a cost line (the
// first line after it that contains COST in any case; its third word is the
// default local rate) and the rate table (every further line: word 1 a key,
// word 2 its rate). Anything before the dial line is ignored.
//
// A local number (one that begins with the local prefix) is looked up by its
// exchange: the characters after the prefix and the one that follows it, up
// to and including the number's second "-". Any other number is looked up by
// prefix: the first key the number begins with wins, and an empty key (a
// blank line) matches every number.
//
// The lookup only depends on the file's contents, so the file is read once
// per run and every number is looked up in memory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace talverin::reports {

struct CostTable {
  enum class State {
    Usable,
    Missing,     // not configured, or no such file
    NoDialLine,  // no line with DIAL
    NoCostLine,  // no line with COST after the dial line
  };
  struct Rate {
    std::string key;
    std::string rate;
  };

  State state = State::Missing;
  std::string localPrefix;
  std::string defaultLocalRate;
  std::vector<Rate> rates;  // in file order

  bool usable() const { return state == State::Usable; }
};

// Reads the cost file; the name is used as configured, found without regard
// to case. An empty name or a missing file gives a table in state Missing. A
// file that exists but cannot be read is a file-error ending.
CostTable LoadCostTable(const std::string& costFile);

// Parses the lines of a cost file.
CostTable ParseCostTable(const std::vector<std::string>& lines);

// The rate text for a phone number: the matching table entry's word 2, the
// default local rate for a local number without an entry, "0" for any other
// number without one. A table that is not usable gives "0".
std::string CostForNumber(const CostTable& table, std::string_view number);

}  // namespace talverin::reports
