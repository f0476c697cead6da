#include "digest/transfers.hpp"


namespace talverin::digest {

void CollectTransfers(Direction, const LogPeriod&) { }
void WriteTransferList(const std::string&, const std::string&) { }

}  // namespace talverin::digest
