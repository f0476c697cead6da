/*
 * Turns the lines of a cost file into a rate table and picks a number's rate text from it.
 * LoadCostTable and ParseCostTable feed the same parser line by line, and its state is the table's
 * own, so a file that ends early leaves the state naming the line it lacked. CostForNumber then
 * scans the finished table without changing it.
 */
#include "reports/cost_table.hpp"

#include "common/fs.hpp"
#include "common/line_reader.hpp"
#include "common/text.hpp"

namespace talverin::reports {

namespace {

bool Has(std::string_view text, std::string_view what) {
  return text.find(what) != std::string_view::npos;
}

// Takes the lines of a cost file one at a time.
class CostTableParser {
 public:
  // The table's default state, Missing, would make Line drop every line.
  CostTableParser() { table_.state = CostTable::State::NoDialLine; }

  void Line(std::string_view line) {
    switch (table_.state) {
      case CostTable::State::NoDialLine: {
        std::string upper = UpperCase(line);
        if (!Has(upper, "DIAL")) return;
        table_.localPrefix = Trim(NthWord(upper, 3));
        // The dial line is used up here, so a COST on it does not count.
        table_.state = CostTable::State::NoCostLine;
        return;
      }
      case CostTable::State::NoCostLine: {
        std::string upper = UpperCase(line);
        if (!Has(upper, "COST")) return;
        // Word 2 of the cost line names the rate's unit; no price uses it.
        table_.defaultLocalRate = Trim(NthWord(upper, 3));
        table_.state = CostTable::State::Usable;
        return;
      }
      case CostTable::State::Usable:
        table_.rates.push_back({Trim(NthWord(line, 1)), Trim(NthWord(line, 2))});
        return;
      case CostTable::State::Missing:
        return;
    }
  }

  CostTable Take() { return std::move(table_); }

 private:
  CostTable table_;
};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

CostTable LoadCostTable(const std::string& costFile) {
  if (costFile.empty()) return {};
  std::string path = ResolveCase(costFile);
  FileStat st;
  if (Fs().Stat(path, st) != 0) return {};
  LineReader reader(path, 1 << 16);
  CostTableParser parser;
  std::string_view line;
  while (reader.Next(line)) parser.Line(line);
  reader.Close();
  return parser.Take();
}

CostTable ParseCostTable(const std::vector<std::string>& lines) {
  CostTableParser parser;
  // Cut to the length a LineReader keeps, so both ways in give the same table.
  for (const auto& line : lines) parser.Line(std::string_view(line).substr(0, kMaxLine));
  return parser.Take();
}

std::string CostForNumber(const CostTable& table, std::string_view number) {
  if (!table.usable()) return "0";
  const std::string& prefix = table.localPrefix;
  if (!prefix.empty() && StartsWith(number, prefix)) {
    // The character after the prefix separates it from the exchange.
    int from = static_cast<int>(prefix.size()) + 2;
    // Positions count from 1: prefix "1" and number "1-813-555" give from = 3 and the second "-"
    // at 6, so the exchange is "813-".
    std::string exchange = Chars(number, from, NthPosition('-', number, 2));
    for (const auto& r : table.rates) {
      if (r.key == exchange) return r.rate;
    }
    return table.defaultLocalRate;
  }
  // File order decides, not length: a key "1-8" ahead of "1-813" takes the 1-813 numbers too.
  for (const auto& r : table.rates) {
    if (StartsWith(number, r.key)) return r.rate;
  }
  return "0";
}

}  // namespace talverin::reports
