// process: one video file to a finished release.
#include "processor/bindings.h"
#include "processor/processor.h"

namespace core::processor {

void add_pipeline(core::PlainClass &release_processor) { (void)release_processor; }

}  // namespace core::processor
