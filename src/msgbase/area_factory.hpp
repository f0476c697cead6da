// Building the message area for a format.
#pragma once

#include <memory>

#include "msgbase/area_id.hpp"
#include "msgbase/msg_area.hpp"

namespace talverin::msgbase {

// The area class of the format; null when the format has none (or no
// format was named), which the poster reports as an area that cannot be
// opened.
std::unique_ptr<MsgArea> MakeArea(AreaFormat format);

}  // namespace talverin::msgbase
