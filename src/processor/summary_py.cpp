// display_summary: the recap screen of one release.
#include "processor/bindings.h"
#include "processor/processor.h"

namespace core::processor {

void add_summary(core::PlainClass &release_processor) { (void)release_processor; }

}  // namespace core::processor
