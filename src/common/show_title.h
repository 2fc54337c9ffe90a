// When two titles name one show: the one rule of the clustering, the
// widening, the downloads a release waits for, the season pack's one-show
// check and the sibling numbering of an episode. The titles are those read
// from the names (the part before the season and episode). Plain C++ on
// UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace core::titles {

// `title` without the site prefix a download may carry in front of the
// release name: bracketed tags followed by a space or an underscore ("[TGx]
// Hb", "[A][B] Hb") or a web address with "www." or a scheme followed by a
// dash ("www.site.org - Hb"); `title` itself when it has none, or when
// nothing would be left after it.
std::string_view without_site_prefix(std::string_view title);

// What names a show: the letters and digits of its title, case and accents
// set aside ("Élite" and "ELITE"), every other character dropped ("Grey's",
// "grey_s" and "Greys"; "S.H.I.E.L.D" and "SHIELD"; "9-1-1" and "911"), the
// site prefix left out; and, apart, the year that closes a title of several
// words ("Charmed.2018", "Doctor Who (2005)"). No word is set aside because
// it looks like a release tag: "Dark.Web" is not "Dark". A title of digits
// ("24", "1923") is a name, not a year. `name` is empty for a title without
// a letter or digit.
struct ShowKey {
    std::string name;
    std::string year;  // empty when the title ends in none

    bool operator==(const ShowKey &) const = default;
};
ShowKey show_key(std::string_view title);

// Two titles name one show when their names are equal and not empty, and
// their years, when both carry one, are equal too: "Charmed.1998" is
// "Charmed" and never "Charmed.2018"; "Girls" is never "Gilmore.Girls" nor
// "Star.Trek" "Star.Trek.Discovery", and "Fargo" never "Cargo".
bool same_show(const ShowKey &key, const ShowKey &other);
bool same_series(std::string_view title, std::string_view other);

}  // namespace core::titles
