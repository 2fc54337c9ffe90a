#include "classifier/title.h"

namespace core::classifier {

core::titles::TitleFacts extract_title_and_year(std::string_view filename) {
    using core::titles::TitleCleanup;
    // Titles keep every word in the TV rules; a year may stand in brackets and
    // a name that starts with its year keeps those digits as its title.
    static const core::titles::CascadeStyle style{
        .strip_name = false,
        .tv_title = TitleCleanup{},
        .numbered_title = TitleCleanup{.trailing_hyphen = true},
        .numbered_accepts = core::titles::NumberedTitle::not_digits_nor_one_character,
        .year_in_brackets = true,
        .year_title = TitleCleanup{.trailing_tags = true, .edge = U" ._-()[]", .keeps_title_words = true},
        .year_title_as_written = true,
        .cut_title = TitleCleanup{.trailing_tags = true, .keeps_title_words = true},
    };
    return core::titles::extract_title(filename, style);
}

bool is_junk_title(std::string_view title) {
    return core::titles::is_junk_title(title, core::tokens::tech_noise(), core::titles::PieceForm::upper);
}

}  // namespace core::classifier
