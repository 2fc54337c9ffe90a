// Which values name a release, in plain C++ over any value type (the
// binding's are Python objects, "given" being their truth): a metadata
// record's own title and year where it gives them, else those it was looked
// up with; a single release's lookup from the caller's hints where given,
// else from what its file name says.
#pragma once

#include <initializer_list>

namespace core::processor {

// The first of `values` that is given, else the last one.
template <class Value, class Given>
Value first_given(std::initializer_list<Value> values, Given given) {
    for (const Value &value : values)
        if (given(value)) return value;
    return *(values.end() - 1);
}

template <class Value>
struct Named {
    Value title, year;
};

// The title and year of an identification that found `record_title` and
// `record_year` (a record's own, perhaps empty) for a lookup with `title`
// and `year`.
template <class Value, class Given>
Named<Value> named_by_record(const Value &record_title, const Value &record_year, const Value &title,
                             const Value &year, Given given) {
    return {first_given({record_title, title}, given), first_given({record_year, year}, given)};
}

// What a single release is looked up and named with.
template <class Value>
struct ReleaseLookup {
    Value title;   // the show its folders give a name without a title, else the name's title
    Value query;   // the search text: the caller's, else the title
    Value year;    // the caller's year, else the name's
    Value tv_tag;  // the tag its folders give, else the caller's, else the name's
    bool series = false;  // the caller says so, or a TV tag is known
};

// `Value` holds what the caller gives, what the folders add (`folder_*`,
// see titles::folder_fill) and what the file name says (`name_*`); `given`
// tells a given value, `absent` a value that is none.
template <class Value, class Given, class Absent>
ReleaseLookup<Value> release_lookup(const Value &search_query, const Value &year_hint, const Value &tv_tag_hint,
                                    bool is_tv, const Value &folder_title, const Value &folder_tv_tag,
                                    const Value &name_title, const Value &name_year, const Value &name_tv_tag,
                                    Given given, Absent absent) {
    ReleaseLookup<Value> lookup;
    lookup.title = first_given({folder_title, name_title}, given);
    lookup.query = first_given({search_query, lookup.title}, given);
    lookup.year = first_given({year_hint, name_year}, given);
    lookup.tv_tag = first_given({folder_tv_tag, tv_tag_hint, name_tv_tag}, given);
    lookup.series = is_tv || !absent(lookup.tv_tag);
    return lookup;
}

}  // namespace core::processor
