/*
 * Turns a format value into a newly allocated area object owned by the caller, with null standing
 * alike for a format without a class and for memory running out.
 */
#include "msgbase/area_factory.hpp"

#include <new>

#include "msgbase/ezycom_area.hpp"
#include "msgbase/fido_area.hpp"
#include "msgbase/hudson_area.hpp"
#include "msgbase/jam_area.hpp"
#include "msgbase/squish_area.hpp"

namespace talverin::msgbase {

std::unique_ptr<MsgArea> MakeArea(AreaFormat format) {
  try {
    switch (format) {
      case AreaFormat::kFido:
        return std::make_unique<FidoArea>();
      case AreaFormat::kEzycom:
        return std::make_unique<EzycomArea>();
      case AreaFormat::kSquish:
        return std::make_unique<SquishArea>();
      case AreaFormat::kHudson:
        return std::make_unique<HudsonArea>();
      case AreaFormat::kJam:
        return std::make_unique<JamArea>();
      case AreaFormat::kNone:
        return nullptr;
    }
  } catch (const std::bad_alloc&) {
    // No memory for the area: it cannot be opened.
  }
  // Reached after the caught exception, and by a value outside the enumerators, which matches no
  // case.
  return nullptr;
}

}  // namespace talverin::msgbase
