// When two titles name one show: the one rule of the clustering, the
// widening, the downloads a release waits for, the season pack's one-show
// check and the sibling numbering of an episode. Plain C++ on UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace core::titles {

// The letters and digits that name a show: case and accents set aside
// ("Élite" and "ELITE"), every other character dropped ("Grey's", "grey_s"
// and "Greys"; "S.H.I.E.L.D" and "SHIELD"), and the words that are release
// tags (tokens::tech_tags: Extended, Remastered, Integrale, ...) or a year
// from 1900 to 2099 left out. A title made of nothing else keeps them, so
// that two such titles never become one by both turning empty. Empty for a
// title without a letter or digit.
std::string show_key(std::string_view title);

// Two titles name one show when their keys are equal and not empty: "Dark"
// and "Dark.Extended", "Doctor.Who.2005" and "Doctor.Who"; never "Girls" and
// "Gilmore.Girls" nor "Star.Trek" and "Star.Trek.Discovery".
bool same_series(std::string_view title, std::string_view other);

}  // namespace core::titles
