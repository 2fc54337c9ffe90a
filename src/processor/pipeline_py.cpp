// process: one video file to a finished release.
#include "processor/bindings.h"
#include "processor/processor.h"

namespace core::processor {

std::vector<pyclass::Method> pipeline_methods() { return {}; }

}  // namespace core::processor
