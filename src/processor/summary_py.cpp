// display_summary: the recap screen of one release.
#include "processor/bindings.h"
#include "processor/processor.h"

namespace core::processor {

std::vector<pyclass::Method> summary_methods() { return {}; }

}  // namespace core::processor
