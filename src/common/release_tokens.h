// The release-token rule shared by the classifier and the metadata client:
// the technical tokens of a release name, the real media-file suffixes and
// the suffix remover built on them. Plain C++; each module binds its own
// Python copy of the sets.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace core::tokens {

// A fixed set of texts that keeps its order of definition and answers
// membership by exact, case-sensitive comparison.
class TokenSet {
public:
    TokenSet(std::initializer_list<std::string_view> members);
    explicit TokenSet(std::span<const std::string_view> members);

    bool contains(std::string_view token) const { return lookup_.count(token) != 0; }
    const std::vector<std::string_view> &ordered() const { return ordered_; }
    size_t size() const { return ordered_.size(); }

private:
    std::vector<std::string_view> ordered_;
    std::unordered_set<std::string_view> lookup_;
};

// The upper-case tokens of the technical part of a release name; callers
// upper-case their token before the test.
const TokenSet &tech_tags();

// The tokens of tech_tags() that a title may hold as words ("Dark.Web",
// "Extended.Family", "The.Final.Cut", "Johnny.English"): edition and release
// words, WEB, REMUX, DOLBY, VISION, ENGLISH. Before a title's season marker
// or year they are title words, not tags.
const TokenSet &title_words();

// A token of tech_tags() that no title holds (a resolution, a codec, a
// language tag such as "MULTI" or "VFF"): read as a tag wherever it stands.
bool is_technical(std::string_view token_upper);

// The upper-case tokens that never make a title on their own (the
// classifier's junk-title test).
const TokenSet &tech_noise();
// The same tokens and the old codec names "XVID" and "DIVX" (the release
// processor's junk-title test).
const TokenSet &tech_noise_with_old_codecs();

// The lower-case suffixes, leading dot included, that count as real
// media-file (or side-file) suffixes.
const TokenSet &valid_extensions();

// The suffix of the last path component as the platform's path rules give
// it ("" when there is none); a dot that starts the component starts no suffix.
std::string_view path_suffix(std::string_view filename);

// `filename` without its last suffix when that suffix, lower-cased, is one of
// valid_extensions(); otherwise `filename` unchanged.
std::string strip_ext(std::string_view filename);

}  // namespace core::tokens
