#include "processor/placement.h"

#include "common/files.h"

namespace core::processor {

namespace fs = std::filesystem;

void place_video(const fs::path &source, const fs::path &target, PlaceMode mode,
                 std::initializer_list<fs::path> kept_folders) {
    const fs::path from = fs::weakly_canonical(fs::absolute(source));
    if (from == fs::weakly_canonical(fs::absolute(target))) return;
    if (mode == PlaceMode::Copy) {
        core::files::copy_over(source.native(), target.native());
        return;
    }
    core::files::move_over(source.native(), target.native());
    try {
        const fs::path folder = from.parent_path();
        for (const fs::path &kept : kept_folders)
            if (folder == fs::weakly_canonical(fs::absolute(kept))) return;
        std::error_code ec;
        // Removes the folder only when it holds no entry at all.
        if (fs::is_empty(folder, ec) && !ec) fs::remove(folder, ec);
    } catch (const std::exception &) {
        // The folder only stays.
    }
}

}  // namespace core::processor
