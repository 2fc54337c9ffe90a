// Episode identity of a file: (title, season, episode, stem) read from its
// name, its folder, its NFO and its MKV titles.
#pragma once

#include <pybind11/pybind11.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/title_cascade.h"

namespace core::processor {

// Texts are UTF-8; undecodable file-name bytes travel as carriers
// (core::uni::kSurrogateCarrierBase).
using EpisodeName = core::titles::EpisodeName;

// Title, season and episode of one text (a stem, a container or track title,
// an NFO title or line), by the one reader of episode numbers
// (titles::read_tv_rules); ("", 0, 0) when none reads it.
EpisodeName parse_episode_name(std::string_view name);

// Every episode a file name (its stem) claims, its first marker's first:
// every further marker ("S01E01E02", "S01E01 & E02", "1x01&1x02",
// "S01E01.S01E02") and every number of a range ("S01E01-E03", "E01-E02",
// "[Grp] X - 04-05"); empty when the name gives no episode.
std::vector<long long> episodes_named(std::string_view stem);

// The episodes the file numbered `number` in its season holds: every episode
// its name claims when that number is the first of them (a double keeps both
// numbers: its name in the pack is episode_tag of them, "S01E01E02"), else
// `number` alone.
std::vector<long long> episodes_held(const std::filesystem::path &file, long long number);

// The processor's junk-title test: empty, shorter than 2 characters, or made
// only of technical tokens, digits and lone characters.
bool is_junk_episode_title(std::string_view title);

// Whether a title read from a name may name a series: not junk, or made of
// digits alone ("24", "1923", "9-1-1": a title, though no word of it is one).
bool usable_episode_title(std::string_view title);

struct EpisodeIdentity {
    std::string title;
    long long season = 0;
    long long episode = 0;
    std::string stem;
};

// What the identity reads besides the file system.
struct EpisodeSources {
    // Offers the container title, then the audio and subtitle track titles in
    // their order (non-empty ones only), to `take` until it returns true.
    std::function<void(const std::function<bool(const std::string &)> &take)> container_titles;
    // Only the folders below it speak where the name is silent (titles::folder_fill).
    std::filesystem::path root;
};

// `file` holds the file-system bytes of the path, as pathlib spells it.
// Listing the folder for siblings may throw std::filesystem::filesystem_error.
EpisodeIdentity episode_identity(const std::filesystem::path &file, const EpisodeSources &sources);

// Binds the class-level episode-identity operations on ReleaseProcessor.
void add_episode_identity(pybind11::object release_processor_class);

}  // namespace core::processor
