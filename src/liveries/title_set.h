// A set of title views for tables that are filled once and then only read, such as the installed
// titles of the livery index: the flat map of the registrations holds them, so that a lookup waits
// for memory about twice (its slot, the title's text) where a node-based set walks a bucket, a
// node and the text, and a batch of lookups can ask for its slots all at once (prefetch). The
// titles' texts must outlive the set.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>
#include <utility>

#include "refdata/dbase_map.h"

namespace vrn {

class TitleViewSet {
    using Map = AppendOnlyStringMap<bool, std::string_view>;

public:
    using value_type = std::string_view;

    // Walks the titles in the order they were added.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::string_view*;
        using reference = const std::string_view&;

        const_iterator() = default;
        explicit const_iterator(Map::const_iterator at) : at(at) {}
        reference operator*() const { return at->first; }
        pointer operator->() const { return &at->first; }
        const_iterator& operator++() {
            ++at;
            return *this;
        }
        const_iterator operator++(int) { return const_iterator(at++); }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;

    private:
        Map::const_iterator at;
    };
    using iterator = const_iterator;

    // Adds the title unless an equal one is there; the first one added stays.
    std::pair<const_iterator, bool> insert(std::string_view title) {
        const auto [at, inserted] = titles.try_emplace(title, true);
        return {const_iterator(at), inserted};
    }
    const_iterator find(std::string_view title) const { return const_iterator(titles.find(title)); }
    std::size_t count(std::string_view title) const { return titles.count(title); }
    bool contains(std::string_view title) const { return titles.contains(title); }
    // Asks the processor to bring the title's slot into its caches before a lookup of a batch.
    void prefetch(std::string_view title) const { titles.prefetch(title); }

    const_iterator begin() const { return const_iterator(titles.begin()); }
    const_iterator end() const { return const_iterator(titles.end()); }
    std::size_t size() const { return titles.size(); }
    bool empty() const { return titles.empty(); }
    void reserve(std::size_t count) { titles.reserve(count); }

private:
    Map titles;
};

} // namespace vrn
