// Regular expressions on PCRE2 (UTF + UCP, JIT) with the semantics of the
// host's `re` module for str patterns: search from the left, anchored
// match, lazy groups, look-arounds, Unicode \d \w \s \b, Unicode case
// folding, non-participating groups, sub/finditer over every
// non-overlapping match (empty matches handled as `re` does).
//
// Patterns are written in the host's syntax (including (?P<name>...),
// \Z and Python's \s class); the wrapper translates what PCRE2 spells
// differently. Compile each pattern once (a static or a module-level
// table) and reuse it: a Regex is immutable and safe to share between
// threads (match state is per call and per thread).
//
// Errors: a bad pattern or replacement template throws core::ValueError; a
// match that needs more backtracking steps than PCRE2 can count (2^32, a text
// of some 90,000 characters on which the host's re runs for many minutes)
// throws core::RuntimeError.
// Known gap: under IGNORECASE a back-reference also accepts PCRE2's caseless
// variants ("ſ" for "s", Kelvin sign for "k") where the host's re does not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::re {

enum Flags : uint32_t {
    NONE = 0,
    IGNORECASE = 1u << 0,
    MULTILINE = 1u << 1,
    DOTALL = 1u << 2,
    VERBOSE = 1u << 3,
};
inline Flags operator|(Flags a, Flags b) { return Flags(uint32_t(a) | uint32_t(b)); }

class Regex;

// Offsets are byte offsets into the UTF-8 subject; a group that did not take
// part has start == end == npos. A Match views the subject and points at its
// Regex: both must outlive it (keep the subject string alive and do not move
// the Regex while its matches are in use).
class Match {
public:
    static constexpr size_t npos = std::string::npos;

    bool matched(size_t group = 0) const;               // did the group take part?
    std::string group(size_t group = 0) const;          // "" when it did not take part
    std::optional<std::string> opt_group(size_t group = 0) const;
    std::string group(std::string_view name) const;
    std::optional<std::string> opt_group(std::string_view name) const;
    size_t start(size_t group = 0) const;
    size_t end(size_t group = 0) const;
    size_t group_count() const;  // number of capturing groups (not counting 0)

private:
    friend class Regex;
    std::string_view subject_;
    std::vector<size_t> offsets_;  // 2 * (groups + 1)
    const Regex *regex_ = nullptr;
};

class Regex {
public:
    explicit Regex(std::string_view pattern, Flags flags = NONE);  // throws core::ValueError
    ~Regex();
    Regex(Regex &&) noexcept;
    Regex &operator=(Regex &&) noexcept;
    Regex(const Regex &) = delete;
    Regex &operator=(const Regex &) = delete;

    // re.search: first match from the left starting at byte offset pos.
    std::optional<Match> search(std::string_view subject, size_t pos = 0) const;
    // re.match: anchored at pos.
    std::optional<Match> match(std::string_view subject, size_t pos = 0) const;
    // re.fullmatch.
    std::optional<Match> fullmatch(std::string_view subject) const;
    // re.finditer / findall order.
    std::vector<Match> finditer(std::string_view subject) const;
    // re.sub with a template: \1..\99, \g<1>, \g<name>, \n \t \\ escapes;
    // count 0 means every match.
    std::string sub(std::string_view replacement, std::string_view subject, size_t count = 0) const;
    // re.sub with a function of the match.
    std::string sub(const std::function<std::string(const Match &)> &replacement,
                    std::string_view subject, size_t count = 0) const;
    // re.split (captured groups are included, a non-participating one as "").
    std::vector<std::string> split(std::string_view subject, size_t maxsplit = 0) const;
    bool contains(std::string_view subject) const { return search(subject).has_value(); }

    const std::string &pattern() const;
    size_t group_count() const;
    int group_index(std::string_view name) const;  // -1 when unknown

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    friend class Match;
};

// re.escape.
std::string escape(std::string_view text);

}  // namespace core::re
