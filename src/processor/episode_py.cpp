#include "processor/episode.h"

namespace core::processor {

void add_episode_identity(pybind11::object release_processor_class) {
    (void)release_processor_class;
}

}  // namespace core::processor
