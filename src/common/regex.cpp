// Runs Python-style regular expressions on PCRE2. A Regex translates its pattern once into PCRE2
// syntax, compiles it and keeps the code with its group names; anchored variants are compiled on
// first use. Searches go through one matching routine, which borrows match data and a JIT stack
// from per-thread state and copies the offsets into a Match. Finding all, substituting and
// splitting share one loop over successive matches. The code unit width must be defined before
// pcre2.h is included, as it selects the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "common/regex.h"

#include "common/errors.h"

#include <pcre2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>

namespace core::re {

namespace {

// The host's white-space class (str.isspace), which PCRE2's \s lacks
// \x1c-\x1f from; written out so that it also works inside a class.
constexpr const char *kSpaceSet =
    "\\t\\n\\x0b\\x0c\\r\\x1c-\\x20\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}"
    "\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";
// Its complement, as ranges, for \S inside a class.
constexpr const char *kNonSpaceSet =
    "\\x00-\\x08\\x0e-\\x1b\\x21-\\x{84}\\x{86}-\\x{9f}\\x{a1}-\\x{167f}\\x{1681}-\\x{1fff}"
    "\\x{200b}-\\x{2027}\\x{202a}-\\x{202e}\\x{2030}-\\x{205e}\\x{2060}-\\x{2fff}"
    "\\x{3001}-\\x{10ffff}";

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The leading global flags such as (?x) or (?ix): the host only accepts
// global inline flags at the start.
uint32_t leading_flags(std::string_view p, size_t *length = nullptr) {
    // Counts whole flag groups only, so `used` ends just after the last one: "(?i)(?x)a" gives
    // both flags and a length of 8, while "(?i:a)" stops the scan at the colon and gives none.
    // Letters other than x and i are accepted but not reported.
    uint32_t flags = 0;
    size_t used = 0;
    while (p.size() >= 3 && p.substr(0, 2) == "(?") {
        size_t i = 2;
        uint32_t found = 0;
        bool letters_only = true;
        for (; i < p.size() && p[i] != ')'; ++i) {
            if (std::string_view("aiLmsux").find(p[i]) == std::string_view::npos) {
                letters_only = false;
                break;
            }
            if (p[i] == 'x') found |= VERBOSE;
            if (p[i] == 'i') found |= IGNORECASE;
        }
        if (!letters_only || i >= p.size()) break;
        flags |= found;
        used += i + 1;
        p.remove_prefix(i + 1);
    }
    if (length) *length = used;
    return flags;
}

// Letters that the host's case-insensitive matching holds equal beyond
// PCRE2's Unicode folding (lower-case equality and its own extra pairs).
constexpr char32_t kExtraCaseSets[][4] = {
    {U'i', U'I', 0x131, 0x130},
    {0x390, 0x1FD3, 0, 0},
    {0x3B0, 0x1FE3, 0, 0},
    {0xFB05, 0xFB06, 0, 0},
};

// Returns the whole set that holds cp, or null. Zeros pad the shorter sets and are skipped, or
// U+0000 in a pattern would match the padding.
const char32_t *extra_case_set(char32_t cp) {
    for (const auto &set : kExtraCaseSets)
        for (char32_t c : set)
            if (c && c == cp) return set;
    return nullptr;
}

std::string hex_escape(char32_t cp) {
    char buffer[16];
    snprintf(buffer, sizeof buffer, "\\x{%x}", unsigned(cp));
    return buffer;
}

// Decodes the UTF-8 sequence at p[i] (the pattern is valid UTF-8 or PCRE2
// refuses it later) and advances i past it.
char32_t read_cp(std::string_view p, size_t &i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    // The lead byte gives the length and, once masked, the top bits: E2 82 AC has length 3, keeps
    // 2 from E2 and becomes 0x20AC. A sequence cut off by the end of the pattern is read as far as
    // it goes, and i never passes p.size().
    int len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (int k = 1; k < len && i + k < p.size(); ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
    i += std::min<size_t>(len, p.size() - i);
    return cp;
}

// Rewrites the host's syntax where PCRE2 reads it differently.
class Translator {
public:
    Translator(std::string_view p, uint32_t flags) : p_(p) {
        // Flags from the caller and flags at the front of the pattern count alike. i_ stays at 0,
        // so group_head() still copies the front groups to the output and uses leading_end_ to
        // tell them from misplaced ones.
        flags |= leading_flags(p, &leading_end_);
        verbose_ = flags & VERBOSE;
        fold_ = flags & IGNORECASE;
        out_.reserve(p.size() + 16);
    }

    // Walks the pattern once, each branch consuming at least one byte. Escapes and classes are
    // taken whole, so a parenthesis, brace or # inside them never reaches the structural branches.
    // The output is moved away at the end, so a Translator serves for one run.
    std::string run() {
        while (i_ < p_.size()) {
            char c = p_[i_];
            if (c == '\\') {
                escape_outside();
            } else if (c == '[') {
                char_class();
            } else if (c == '(' && p_.substr(i_, 2) == "(?") {
                group_head();
            } else if (c == '(' || c == ')') {
                if (c == '(') {
                    // A plain group records the case mode too, so that its closing parenthesis
                    // pops its own entry. In (?i:(a)i) the inner group restores "on", and the last
                    // i still gets its extra letters. A closing parenthesis with nothing to pop is
                    // copied for PCRE2 to refuse.
                    scopes_.push_back(fold_);
                } else if (!scopes_.empty()) {
                    fold_ = scopes_.back();
                    scopes_.pop_back();
                }
                out_ += c;
                ++i_;
            } else if (verbose_ && c == '#') {
                size_t eol = p_.find('\n', i_);
                i_ = eol == std::string_view::npos ? p_.size() : eol;  // the newline is kept
            } else if (c == '{' && p_.substr(i_, 2) == "{,") {
                // {,n} means {0,n} for the host.
                size_t j = i_ + 2;
                while (j < p_.size() && is_digit(p_[j])) ++j;
                // {,} is {0,} too.
                out_ += (j < p_.size() && p_[j] == '}') ? "{0" : "{";
                // Only the brace is consumed; the comma and the rest follow as literals, so {,3}
                // comes out as {0,3}.
                ++i_;
            } else {
                size_t from = i_;
                char32_t cp = read_cp(p_, i_);
                literal(cp, p_.substr(from, i_ - from));
            }
        }
        return std::move(out_);
    }

private:
    std::string_view p_;
    size_t i_ = 0;
    bool verbose_ = false, fold_ = false;
    size_t leading_end_ = 0;    // where the global flags groups end
    std::vector<bool> scopes_;  // fold_ to restore at each closing parenthesis
    std::string out_;

    [[noreturn]] void bad(const std::string &what) {
        throw core::ValueError("Expression régulière invalide : " + what + " (position " + std::to_string(i_) + ").");
    }

    // Appends the character as it was spelled, unless case is ignored and it belongs to an extra
    // set. Then the whole set goes out as a class: i becomes [\x{69}\x{49}\x{131}\x{130}]. A class
    // counts as one item, so a quantifier after the letter still applies to it.
    void literal(char32_t cp, std::string_view spelled) {
        const char32_t *set = fold_ ? extra_case_set(cp) : nullptr;
        if (!set) {
            out_.append(spelled);
            return;
        }
        out_ += '[';
        for (int k = 0; k < 4 && set[k]; ++k) out_ += hex_escape(set[k]);
        out_ += ']';
    }

    // Group names, comments and flag letters are copied as they stand; a
    // scoped (?i:...) or (?-i:...) turns the extra case letters on or off.
    void group_head() {
        // `stop` is the offset in `rest` of the last character to copy untouched, and `opens` says
        // whether a scope must still be pushed. For (?: or (?= just the "(?" is copied, and run()
        // handles what follows.
        std::string_view rest = p_.substr(i_);
        size_t stop = 1;  // by default "(?" and the rest as usual
        bool opens = true;
        if (rest.substr(0, 4) == "(?P<") {
            // The name is copied whole; with case ignored, an i in it would otherwise turn into a
            // class and break the group.
            stop = rest.find('>');
        } else if (rest.substr(0, 4) == "(?P=" || rest.substr(0, 3) == "(?#") {
            stop = rest.find(')');
            // The closing parenthesis is copied along, so run() never sees it and no scope may be
            // pushed.
            opens = false;
        } else if (rest.size() > 2 && std::string_view("aiLmsux-").find(rest[2]) != std::string_view::npos) {
            stop = rest.find_first_of(":)");
            if (stop != std::string_view::npos && rest[stop] == ')') {
                // Global flags, read before translating; the host takes them only first.
                if (i_ + stop + 1 > leading_end_) bad("options globales ailleurs qu'au début de l'expression");
                opens = false;
            } else if (stop != std::string_view::npos) {
                // The outer mode is saved before it changes, and `opens` is cleared so that it
                // isn't pushed twice. Letters before the minus switch on and those after it switch
                // off; without a minus, substr(0, npos) takes them all.
                scopes_.push_back(fold_);
                opens = false;
                std::string_view letters = rest.substr(2, stop - 2);
                size_t minus = letters.find('-');
                if (letters.substr(0, minus).find('i') != std::string_view::npos) fold_ = true;
                if (minus != std::string_view::npos &&
                    letters.substr(minus).find('i') != std::string_view::npos)
                    fold_ = false;
            }
        }
        // Must come before the copy: npos + 1 wraps to 0, so nothing would be consumed and run()
        // would stay at the same place for ever.
        if (stop == std::string_view::npos) bad("« ) » manquante, groupe non terminé");
        if (opens) scopes_.push_back(fold_);
        out_.append(rest.substr(0, stop + 1));
        i_ += stop + 1;
    }

    // \uXXXX and \UXXXXXXXX; returns the code point.
    char32_t long_hex(char kind) {
        // Callers have checked that a character follows the backslash, so i_ + 2 is at most the
        // pattern's size and substr() can't throw; a short tail gives a short `hex`, which is
        // refused. Values beyond Unicode, such as \UFFFFFFFF, are left for PCRE2 to refuse.
        size_t len = kind == 'u' ? 4 : 8;
        std::string_view hex = p_.substr(i_ + 2, len);
        bool ok = hex.size() == len;
        for (char h : hex) ok = ok && is_hex(h);
        if (!ok) bad(std::string("incomplete escape \\") + kind);
        i_ += 2 + len;
        return char32_t(std::stoul(std::string(hex), nullptr, 16));
    }

    // \xNN (exactly two digits, as the host reads it); returns the code point.
    char32_t short_hex() {
        std::string_view hex = p_.substr(i_ + 2, 2);
        if (hex.size() != 2 || !is_hex(hex[0]) || !is_hex(hex[1])) bad("échappement \\x incomplet");
        i_ += 4;
        return char32_t(std::stoul(std::string(hex), nullptr, 16));
    }

    // \N{NAME}: a character by its Unicode name or alias.
    char32_t named_char() {
        size_t close = p_.find('}', i_ + 3);
        if (p_.substr(i_ + 2, 1) != "{" || close == std::string_view::npos) bad("« { » manquante");
        std::string name(p_.substr(i_ + 3, close - i_ - 3));
        UErrorCode status = U_ZERO_ERROR;
        UChar32 cp = u_charFromName(U_UNICODE_CHAR_NAME, name.c_str(), &status);
        if (U_FAILURE(status)) {
            // Reset before the alias lookup, because ICU functions return at once when handed a
            // failure status.
            status = U_ZERO_ERROR;
            cp = u_charFromName(U_CHAR_NAME_ALIAS, name.c_str(), &status);
        }
        if (U_FAILURE(status)) bad("nom de caractère inconnu « " + name + " »");
        i_ = close + 1;
        return char32_t(cp);
    }

    void escape_outside() {
        if (i_ + 1 >= p_.size()) bad("échappement invalide (fin de l'expression)");
        char n = p_[i_ + 1];
        switch (n) {
            case 's': out_ += "[" + std::string(kSpaceSet) + "]"; break;
            case 'S': out_ += "[^" + std::string(kSpaceSet) + "]"; break;
            case 'Z': out_ += "\\z"; break;  // the very end, as the host's \Z
            // PCRE2 reads \v as any vertical white space; here it means U+000B alone.
            case 'v': out_ += "\\x0b"; break;
            case 'u':
            case 'U':
            case 'x':
            case 'N': {
                char32_t cp = n == 'x' ? short_hex() : n == 'N' ? named_char() : long_hex(n);
                // The helpers have already moved i_ past the escape, hence the return below
                // instead of the shared += 2. Going through literal() gives \x69 the same extra
                // letters as a plain i.
                literal(cp, hex_escape(cp));
                return;
            }
            default: {
                // Letters PCRE2 knows but the host refuses (\K, \R, \h, \p...).
                if (std::isalpha(static_cast<unsigned char>(n)) &&
                    std::string_view("AbBdDwWafnrt").find(n) == std::string_view::npos)
                    bad(std::string("bad escape \\") + n);
                // ASCII letters and digits keep their backslash, which gives them their meaning
                // (\d, \b, \1). Other characters stand for themselves and go through literal(), so
                // an escaped U+0130 still gets its case set. Of \12 just \1 is taken here; the 2
                // follows as a literal and the output reads the same.
                size_t from = i_;
                ++i_;
                char32_t cp = read_cp(p_, i_);
                if (cp < 0x80 && std::isalnum(int(cp)))
                    out_.append(p_.substr(from, i_ - from));
                else
                    literal(cp, p_.substr(from, i_ - from));
                return;
            }
        }
        i_ += 2;
    }

    // One item of a class: sets its spelling and, for a single character, its
    // code point.
    bool class_item(std::string &spelled, char32_t &cp) {
        // Returns true when the item is one character, which may then begin or end a range, and
        // false for a shorthand such as \d, which leaves cp alone. i_ ends past the item in both
        // cases.
        size_t from = i_;
        if (p_[i_] == '\\') {
            if (i_ + 1 >= p_.size()) bad("classe de caractères non terminée");
            char n = p_[i_ + 1];
            switch (n) {
                case 's': spelled = kSpaceSet; i_ += 2; return false;
                case 'S': spelled = kNonSpaceSet; i_ += 2; return false;
                case 'd': case 'D': case 'w': case 'W':
                    spelled = p_.substr(from, 2);
                    i_ += 2;
                    return false;
                case 'u': case 'U':
                    cp = long_hex(n);
                    spelled = hex_escape(cp);
                    return true;
                case 'v': cp = 0x0B; spelled = "\\x0b"; i_ += 2; return true;
                case 'n': cp = '\n'; break;
                case 't': cp = '\t'; break;
                case 'r': cp = '\r'; break;
                case 'f': cp = '\f'; break;
                case 'a': cp = '\a'; break;
                case 'b': cp = '\b'; break;
                case 'x':
                case 'N':
                    cp = n == 'x' ? short_hex() : named_char();
                    spelled = hex_escape(cp);
                    return true;
                default:
                    if (is_digit(n)) {
                        // Octal escape: up to three digits.
                        size_t j = i_ + 1;
                        cp = 0;
                        while (j < p_.size() && j < i_ + 4 && p_[j] >= '0' && p_[j] <= '7')
                            cp = cp * 8 + char32_t(p_[j++] - '0');
                        i_ = j;
                        spelled = hex_escape(cp);
                        return true;
                    }
                    if (std::isalpha(static_cast<unsigned char>(n))) bad(std::string("bad escape \\") + n);
                    ++i_;
                    cp = read_cp(p_, i_);
                    spelled = p_.substr(from, i_ - from);
                    return true;
            }
            i_ += 2;
            spelled = p_.substr(from, 2);
            return true;
        }
        cp = read_cp(p_, i_);
        // A bracket inside a class is a plain character for the host, never a
        // POSIX class.
        spelled = cp == '[' ? "\\[" : std::string(p_.substr(from, i_ - from));
        return true;
    }

    void char_class() {
        out_ += '[';
        ++i_;
        if (i_ < p_.size() && p_[i_] == '^') {
            out_ += '^';
            ++i_;
        }
        std::vector<const char32_t *> extra;
        // A ] in first place is a member, so []a] holds two characters; the flag is cleared after
        // that test so that the next ] closes the class.
        bool first = true;
        while (true) {
            if (i_ >= p_.size()) bad("classe de caractères non terminée");
            if (p_[i_] == ']' && !first) break;
            first = false;
            std::string spelled;
            char32_t lo = 0;
            bool single = class_item(spelled, lo);
            out_ += spelled;
            char32_t hi = lo;
            // A minus makes a range when a single character stands before it and something other
            // than ] after it. In [a-] it is read as an item of its own on the next turn.
            if (single && i_ + 1 < p_.size() && p_[i_] == '-' && p_[i_ + 1] != ']') {
                ++i_;
                std::string spelled_hi;
                if (!class_item(spelled_hi, hi)) bad("intervalle de caractères invalide");
                if (hi < lo) bad("intervalle de caractères invalide");
                out_ += '-';
                out_ += spelled_hi;
            }
            // Extra letters are gathered per item or range and written after the loop: with case
            // ignored, [a-z] contains i, so \x{131} and \x{130} join the class. In a negated class
            // they are thereby excluded too. A set found twice is written twice, which changes
            // nothing.
            if (single && fold_)
                for (const auto &set : kExtraCaseSets)
                    for (char32_t member : set)
                        if (member && member >= lo && member <= hi) {
                            extra.push_back(set);
                            break;
                        }
        }
        for (const char32_t *set : extra)
            for (int k = 0; k < 4 && set[k]; ++k) out_ += hex_escape(set[k]);
        out_ += ']';
        ++i_;
    }
};

std::string translate(std::string_view p, uint32_t flags) { return Translator(p, flags).run(); }

// Per-thread match state: match data sized for the largest pattern seen and a
// JIT stack larger than the default 32 KiB.
struct ThreadState {
    pcre2_match_data *data = nullptr;
    uint32_t pairs = 0;
    pcre2_match_context *context = nullptr;
    pcre2_jit_stack *jit_stack = nullptr;

    ThreadState() {
        context = pcre2_match_context_create(nullptr);
        jit_stack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
        if (context && jit_stack) pcre2_jit_stack_assign(context, nullptr, jit_stack);
        // The host's re has no backtracking budget: a lazy title group before a
        // long run of separators costs steps in the square of its length, so
        // PCRE2's default ten million steps fail on a name of a few thousand
        // characters. The largest budget PCRE2 counts lasts some 90,000
        // characters of such a run (the host itself needs many minutes there).
        if (context) {
            pcre2_set_match_limit(context, UINT32_MAX);
            pcre2_set_depth_limit(context, UINT32_MAX);
        }
    }
    ~ThreadState() {
        if (data) pcre2_match_data_free(data);
        if (jit_stack) pcre2_jit_stack_free(jit_stack);
        if (context) pcre2_match_context_free(context);
    }
    pcre2_match_data *match_data(uint32_t need) {
        if (need > pairs) {
            if (data) pcre2_match_data_free(data);
            data = pcre2_match_data_create(need, nullptr);
            if (!data) throw std::bad_alloc();
            pairs = need;
        }
        return data;
    }
};

// One state per thread, built on first use and freed at thread exit. Match data and a JIT stack
// can't serve two matches at once, so this lets threads share a const Regex without a lock.
ThreadState &thread_state() {
    thread_local ThreadState state;
    return state;
}

std::string pcre2_message(int code) {
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    return n < 0 ? "PCRE2 error " + std::to_string(code) : std::string(reinterpret_cast<char *>(buffer));
}

struct Code {
    pcre2_code *code = nullptr;
    Code() = default;
    Code(const Code &) = delete;
    ~Code() {
        if (code) pcre2_code_free(code);
    }
};

}  // namespace

// Everything here is set by the Regex constructor and then only read, apart from the two anchored
// variants, which const calls fill in under their once flags.
struct Regex::Impl {
    std::string pattern;
    std::string translated;
    uint32_t options = 0;
    Code unanchored;
    // match() and fullmatch() use their own anchored compilations so that the
    // JIT serves them too (it ignores anchoring options given at match time).
    mutable std::once_flag anchored_once, full_once;
    mutable Code anchored, full;
    uint32_t groups = 0;
    std::map<std::string, int, std::less<>> names;

    pcre2_code *compile(uint32_t extra) const {
        pcre2_compile_context *cc = pcre2_compile_context_create(nullptr);
        pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
        pcre2_set_bsr(cc, PCRE2_BSR_UNICODE);
        int error = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()),
                                         translated.size(), options | extra, &error, &offset, cc);
        pcre2_compile_context_free(cc);
        if (!code)
            throw core::ValueError("Expression régulière invalide " + pattern + " : " + pcre2_message(error) +
                                   ".");
        // Without JIT support pcre2_match falls back to the interpreter
        // (CORE_REGEX_NO_JIT builds that way, to test the interpreter path).
#ifndef CORE_REGEX_NO_JIT
        pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
#endif
        return code;
    }

    // Kind 0 searches, 1 must match at the start position, 2 must also end where the subject ends.
    // That condition is compiled in, so for kind 2 a|ab on "ab" backtracks to the second branch
    // instead of stopping at a. If compile() throws, call_once leaves its flag unset and the next
    // call tries again.
    const pcre2_code *variant(int kind) const {
        if (kind == 0) return unanchored.code;
        if (kind == 1) {
            std::call_once(anchored_once, [&] { anchored.code = compile(PCRE2_ANCHORED); });
            return anchored.code;
        }
        std::call_once(full_once, [&] { full.code = compile(PCRE2_ANCHORED | PCRE2_ENDANCHORED); });
        return full.code;
    }

    // One match attempt; fills m on success.
    bool run(int kind, std::string_view subject, size_t pos, uint32_t match_options,
             Match &m, const Regex *owner) const {
        pos = std::min(pos, subject.size());  // the host clamps a start past the end
        ThreadState &ts = thread_state();
        // One pair for the whole match and one per group, so rc is never 0, PCRE2's sign that the
        // pairs ran out.
        pcre2_match_data *md = ts.match_data(groups + 1);
        int rc = pcre2_match(variant(kind), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                             subject.size(), pos, match_options, md, ts.context);
        // Deep backtracking over a long subject outgrows the JIT stack; the
        // interpreter keeps its frames on the heap and gets through.
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
            rc = pcre2_match(variant(kind), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                             subject.size(), pos, match_options | PCRE2_NO_JIT, md, ts.context);
        if (rc == PCRE2_ERROR_NOMATCH) return false;
        if (rc < 0)
            throw core::RuntimeError("Expression régulière " + pattern + " : recherche impossible (" +
                                     pcre2_message(rc) + ").");
        // The pairs live in match data that the thread reuses, so they are copied out now: a
        // replacement callback may run another pattern before this Match is read.
        PCRE2_SIZE *ov = pcre2_get_ovector_pointer(md);
        m.subject_ = subject;
        m.regex_ = owner;
        // Starts with each group unset. With three groups of which just the first took part, rc is
        // 2 and groups 2 and 3 keep npos.
        m.offsets_.assign(2 * (groups + 1), Match::npos);
        // rc counts up to the highest group set; the rest did not take part.
        for (int g = 0; g < rc && g <= int(groups); ++g) {
            if (ov[2 * g] == PCRE2_UNSET) continue;
            m.offsets_[2 * g] = ov[2 * g];
            m.offsets_[2 * g + 1] = ov[2 * g + 1];
        }
        return true;
    }

    // Every non-overlapping match from the left, with the host's rule on empty
    // matches: one may follow a non-empty match at the same place, but after an
    // empty match the next one may not be empty at that same position.
    template <typename F>
    void each(std::string_view subject, size_t limit, const Regex *owner, F &&on_match) const {
        // With a* on "baac" the first match is empty at 0. The next search starts at 0 again but
        // refuses an empty match there, so it moves on and finds "aa" at 1 to 3. An empty match at
        // 3 is then allowed, the one after it falls at 4, and the search from 4 fails and ends the
        // loop. Because an empty match can't repeat at its position, the loop needs no manual step
        // over a UTF-8 character. A limit of 0 means no limit.
        size_t pos = 0, found = 0;
        uint32_t opts = 0;
        bool checked = false;
        while (pos <= subject.size() && (limit == 0 || found < limit)) {
            Match m;
            // The subject's UTF-8 is checked once, not on every step.
            if (!run(0, subject, pos, opts | (checked ? PCRE2_NO_UTF_CHECK : 0), m, owner)) break;
            checked = true;
            ++found;
            // Read before the callback, which may move the Match away, as finditer() does.
            size_t s = m.offsets_[0], e = m.offsets_[1];
            on_match(m);
            pos = e;
            opts = (e == s) ? PCRE2_NOTEMPTY_ATSTART : 0;
        }
    }
};

bool Match::matched(size_t g) const { return g * 2 < offsets_.size() && offsets_[2 * g] != npos; }

// An unset group gives an empty string, just like one that matched nothing; opt_group() tells the
// two apart. A number the pattern doesn't have throws.
std::string Match::group(size_t g) const {
    if (g * 2 >= offsets_.size()) throw std::out_of_range("no such group");
    if (!matched(g)) return {};
    return std::string(subject_.substr(offsets_[2 * g], offsets_[2 * g + 1] - offsets_[2 * g]));
}

std::optional<std::string> Match::opt_group(size_t g) const {
    if (g * 2 >= offsets_.size()) throw std::out_of_range("no such group");
    if (!matched(g)) return std::nullopt;
    return group(g);
}

static size_t named(const Regex *regex, std::string_view name) {
    int index = regex ? regex->group_index(name) : -1;
    if (index < 0) throw std::out_of_range("no such group: " + std::string(name));
    return size_t(index);
}

std::string Match::group(std::string_view name) const { return group(named(regex_, name)); }
std::optional<std::string> Match::opt_group(std::string_view name) const {
    return opt_group(named(regex_, name));
}

// Gives npos for a group that took no part, so check matched() before doing arithmetic with it.
size_t Match::start(size_t g) const {
    if (g * 2 >= offsets_.size()) throw std::out_of_range("no such group");
    return offsets_[2 * g];
}
size_t Match::end(size_t g) const {
    if (g * 2 >= offsets_.size()) throw std::out_of_range("no such group");
    return offsets_[2 * g + 1];
}
size_t Match::group_count() const { return offsets_.empty() ? 0 : offsets_.size() / 2 - 1; }

Regex::Regex(std::string_view pattern, Flags flags) : impl_(std::make_unique<Impl>()) {
    Impl &im = *impl_;
    im.pattern = std::string(pattern);
    im.translated = translate(pattern, flags);
    // ALT_CIRCUMFLEX: in multi-line mode ^ also matches after a final newline, as the host's.
    im.options = PCRE2_UTF | PCRE2_UCP | PCRE2_ALT_CIRCUMFLEX;
    // Only the flags passed in become options. An inline (?i) was copied into the translated text,
    // where PCRE2 applies it itself.
    if (flags & IGNORECASE) im.options |= PCRE2_CASELESS;
    if (flags & MULTILINE) im.options |= PCRE2_MULTILINE;
    if (flags & DOTALL) im.options |= PCRE2_DOTALL;
    if (flags & VERBOSE) im.options |= PCRE2_EXTENDED;
    // Compiled at once, so an invalid pattern throws from the constructor. The group count and
    // names read below hold for the anchored variants as well, since they come from the same text.
    im.unanchored.code = im.compile(0);
    pcre2_pattern_info(im.unanchored.code, PCRE2_INFO_CAPTURECOUNT, &im.groups);
    uint32_t count = 0, entry = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(im.unanchored.code, PCRE2_INFO_NAMECOUNT, &count);
    pcre2_pattern_info(im.unanchored.code, PCRE2_INFO_NAMEENTRYSIZE, &entry);
    pcre2_pattern_info(im.unanchored.code, PCRE2_INFO_NAMETABLE, &table);
    for (uint32_t k = 0; k < count; ++k) {
        // Entries have a fixed size: the group number in two bytes, high byte first, then the name
        // with a terminating zero. 00 02 followed by "year" maps year to 2.
        const unsigned char *row = table + size_t(k) * entry;
        int number = (row[0] << 8) | row[1];
        im.names.emplace(std::string(reinterpret_cast<const char *>(row + 2)), number);
    }
}

// Defined here because these members need the complete Impl. A moved-from Regex has no Impl left
// and may just be assigned to or destroyed.
Regex::~Regex() = default;
Regex::Regex(Regex &&) noexcept = default;
Regex &Regex::operator=(Regex &&) noexcept = default;

std::optional<Match> Regex::search(std::string_view subject, size_t pos) const {
    Match m;
    if (!impl_->run(0, subject, pos, 0, m, this)) return std::nullopt;
    return m;
}

// Anchored at pos rather than at the subject's beginning; lookbehinds still see the text before
// pos.
std::optional<Match> Regex::match(std::string_view subject, size_t pos) const {
    Match m;
    if (!impl_->run(1, subject, pos, 0, m, this)) return std::nullopt;
    return m;
}

std::optional<Match> Regex::fullmatch(std::string_view subject) const {
    Match m;
    if (!impl_->run(2, subject, 0, 0, m, this)) return std::nullopt;
    return m;
}

std::vector<Match> Regex::finditer(std::string_view subject) const {
    std::vector<Match> out;
    impl_->each(subject, 0, this, [&](Match &m) { out.push_back(std::move(m)); });
    return out;
}

namespace {

core::ValueError bad_template(const std::string &what) {
    return core::ValueError("Modèle de remplacement invalide : " + what + ".");
}

// A parsed replacement template: literal pieces and group references.
struct Piece {
    std::string literal;
    int group = -1;
};

std::vector<Piece> parse_template(std::string_view t, const Regex &regex) {
    std::vector<Piece> pieces;
    std::string lit;
    auto flush = [&] {
        if (!lit.empty()) pieces.push_back({std::move(lit), -1});
        lit.clear();
    };
    auto add_group = [&](int g) {
        // Group 0, the whole match, is accepted. Checking here means that a bad reference throws
        // even when the subject has no match.
        if (g < 0 || size_t(g) > regex.group_count())
            throw bad_template("référence au groupe " + std::to_string(g) + " invalide");
        flush();
        pieces.push_back({{}, g});
    };
    auto is_oct = [](char c) { return c >= '0' && c <= '7'; };
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c != '\\' || i + 1 >= t.size()) {
            if (c == '\\') throw bad_template("échappement invalide en fin de modèle");
            lit += c;
            continue;
        }
        char n = t[++i];
        if (n == 'g') {
            if (i + 1 >= t.size() || t[i + 1] != '<') throw bad_template("« < » manquant");
            size_t close = t.find('>', i + 2);
            if (close == std::string_view::npos) throw bad_template("« > » manquant, nom non terminé");
            std::string_view name = t.substr(i + 2, close - i - 2);
            if (name.empty()) throw bad_template("nom de groupe manquant");
            bool numeric = true;
            for (char d : name) numeric = numeric && is_digit(d);
            int g = numeric ? std::stoi(std::string(name)) : regex.group_index(name);
            if (g < 0) throw bad_template("nom de groupe inconnu « " + std::string(name) + " »");
            add_group(g);
            i = close;
        } else if (n == '0') {
            // \0 is never a group: it takes up to two more octal digits, so \012 is a newline, and
            // the largest value, 077, still fits in one byte.
            int value = 0, k = 0;
            while (k < 2 && i + 1 < t.size() && is_oct(t[i + 1])) value = value * 8 + (t[++i] - '0'), ++k;
            char32_t cp = char32_t(value);
            lit += char(cp);
        } else if (is_digit(n)) {
            // Three octal digits make a character, \101 being 64 + 0 + 1 = 65, or A. Otherwise one
            // or two digits name a group, so \10 is group 10, and group 1 followed by a zero has
            // to be written \g<1>0.
            if (i + 2 < t.size() && is_oct(n) && is_oct(t[i + 1]) && is_oct(t[i + 2])) {
                int value = (n - '0') * 64 + (t[i + 1] - '0') * 8 + (t[i + 2] - '0');
                if (value > 0377) throw bad_template("échappement octal hors de l'intervalle 0-0o377");
                // Code points up to U+00FF, in UTF-8.
                if (value < 0x80) {
                    lit += char(value);
                } else {
                    lit += char(0xC0 | (value >> 6));
                    lit += char(0x80 | (value & 0x3F));
                }
                i += 2;
            } else {
                int g = n - '0';
                if (i + 1 < t.size() && is_digit(t[i + 1])) g = g * 10 + (t[++i] - '0');
                add_group(g);
            }
        } else {
            switch (n) {
                case 'n': lit += '\n'; break;
                case 't': lit += '\t'; break;
                case 'r': lit += '\r'; break;
                case 'f': lit += '\f'; break;
                case 'v': lit += '\v'; break;
                case 'a': lit += '\a'; break;
                case 'b': lit += '\b'; break;
                case '\\': lit += '\\'; break;
                default:
                    if ((n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z'))
                        throw bad_template(std::string("échappement invalide \\") + n);
                    lit += '\\';  // other escapes are kept as they stand
                    lit += n;
            }
        }
    }
    flush();
    return pieces;
}

}  // namespace

std::string Regex::sub(std::string_view replacement, std::string_view subject, size_t count) const {
    // Parsed once and reused for each match; a group that took no part in a match adds nothing to
    // its replacement.
    std::vector<Piece> pieces = parse_template(replacement, *this);
    return sub(
        [&](const Match &m) {
            std::string out;
            for (const Piece &p : pieces) {
                if (p.group < 0)
                    out += p.literal;
                else if (m.matched(size_t(p.group)))
                    out.append(m.subject_.substr(m.start(size_t(p.group)),
                                                 m.end(size_t(p.group)) - m.start(size_t(p.group))));
            }
            return out;
        },
        subject, count);
}

std::string Regex::sub(const std::function<std::string(const Match &)> &replacement,
                       std::string_view subject, size_t count) const {
    std::string out;
    size_t last = 0;
    impl_->each(subject, count, this, [&](Match &m) {
        // `last` marks the end of the text already handled. Replacing b in "abc" appends "a", then
        // the replacement, and sets last to 2; the tail after the loop adds "c". With no match the
        // tail is the whole subject.
        out.append(subject.substr(last, m.start() - last));
        out += replacement(m);
        last = m.end();
    });
    out.append(subject.substr(last));
    return out;
}

std::vector<std::string> Regex::split(std::string_view subject, size_t maxsplit) const {
    std::vector<std::string> out;
    size_t last = 0;
    impl_->each(subject, maxsplit, this, [&](Match &m) {
        // Each match adds the text before it and then its groups, an unset one as an empty string,
        // so n matches with g groups give n * (g + 1) + 1 strings. Empty matches split too: an
        // empty pattern on "ab" gives "", "a", "b" and "".
        out.emplace_back(subject.substr(last, m.start() - last));
        for (size_t g = 1; g <= m.group_count(); ++g) out.push_back(m.group(g));
        last = m.end();
    });
    out.emplace_back(subject.substr(last));
    return out;
}

const std::string &Regex::pattern() const { return impl_->pattern; }
size_t Regex::group_count() const { return impl_->groups; }
int Regex::group_index(std::string_view name) const {
    auto it = impl_->names.find(name);
    return it == impl_->names.end() ? -1 : it->second;
}

std::string escape(std::string_view text) {
    // White space and # are included so that the result also stays literal under VERBOSE. The set
    // is pure ASCII, so the bytes of a longer UTF-8 character are never split by a backslash.
    static constexpr std::string_view special = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        if (special.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace core::re
