// A hash map from text keys for tables that are filled once and then only read, such as the
// registrations of the aircraft database. The entries lie in one array in the order they were
// added; a power-of-two table of entry numbers, probed linearly and tagged with part of each
// key's hash, finds them. Filling 100,000 entries then costs about one cache miss each, where a
// node-based hash map walks several scattered nodes per insert. Entries are never removed one
// by one; adding an entry may move the others, so no reference is kept across an insert.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrn {

// Key is the stored key: std::string owns its text; std::string_view keys refer to texts that
// outlive the map. Allocator supplies the memory of the entries and of the table of entry numbers.
template <typename T, typename Key = std::string, template <typename> typename Allocator = std::allocator>
class AppendOnlyStringMap {
public:
    using key_type = Key;
    using mapped_type = T;
    using value_type = std::pair<const Key, T>;
    using iterator = typename std::vector<value_type, Allocator<value_type>>::iterator;
    using const_iterator = typename std::vector<value_type, Allocator<value_type>>::const_iterator;

    AppendOnlyStringMap() = default;
    AppendOnlyStringMap(const AppendOnlyStringMap&) = default;
    AppendOnlyStringMap(AppendOnlyStringMap&&) noexcept = default;
    AppendOnlyStringMap& operator=(AppendOnlyStringMap&&) noexcept = default;
    // The entries' keys are const, so a copy is built anew and moved in.
    AppendOnlyStringMap& operator=(const AppendOnlyStringMap& other) {
        if (this != &other)
            *this = AppendOnlyStringMap(other);
        return *this;
    }

    // Adds the entry unless the key is there already; as with std::unordered_map::try_emplace,
    // the value is built from args only when it is added.
    template <typename... Args> std::pair<iterator, bool> try_emplace(std::string_view key, Args&&... args) {
        if (2 * (entries.size() + 1) > slots.size())
            rehash(std::max<std::size_t>(16, 2 * slots.size()));
        const std::size_t hash = std::hash<std::string_view>{}(key);
        std::size_t slot = hash & mask();
        for (; slots[slot].entry != 0; slot = (slot + 1) & mask()) {
            if (slots[slot].tag == tagOf(hash) && entries[slots[slot].entry - 1].first == key)
                return {entries.begin() + static_cast<std::ptrdiff_t>(slots[slot].entry - 1), false};
        }
        // Braces, so that an aggregate such as RegRecord is built from its fields.
        entries.emplace_back(Key(key), T{std::forward<Args>(args)...});
        slots[slot] = Slot{static_cast<std::uint32_t>(entries.size()), tagOf(hash)};
        return {entries.end() - 1, true};
    }

    // Asks the processor to bring the key's slot into its caches, so that a caller about to add
    // or look up a batch of keys waits for their slots all at once rather than one by one.
    void prefetch(std::string_view key) const {
        if (!slots.empty())
            __builtin_prefetch(&slots[std::hash<std::string_view>{}(key)&mask()]);
    }

    T& operator[](std::string_view key) { return try_emplace(key).first->second; }

    const_iterator find(std::string_view key) const { return entries.begin() + positionOf(key); }
    iterator find(std::string_view key) { return entries.begin() + positionOf(key); }
    std::size_t count(std::string_view key) const { return find(key) != end() ? 1 : 0; }
    bool contains(std::string_view key) const { return count(key) != 0; }

    const T& at(std::string_view key) const {
        const auto it = find(key);
        if (it == end())
            throw std::out_of_range("AppendOnlyStringMap::at");
        return it->second;
    }
    T& at(std::string_view key) { return const_cast<T&>(std::as_const(*this).at(key)); }

    iterator begin() { return entries.begin(); }
    iterator end() { return entries.end(); }
    const_iterator begin() const { return entries.begin(); }
    const_iterator end() const { return entries.end(); }
    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }

    // Makes room for count entries in all, so that adding them moves nothing.
    void reserve(std::size_t count) {
        entries.reserve(count);
        std::size_t slotCount = 16;
        while (slotCount < 2 * count)
            slotCount *= 2;
        if (slotCount > slots.size())
            rehash(slotCount);
    }

    void clear() {
        entries.clear();
        slots.clear();
    }

private:
    struct Slot {
        std::uint32_t entry = 0; // 1 + the entry's position, 0 for a free slot
        std::uint32_t tag = 0;   // the upper half of the key's hash
    };

    static std::uint32_t tagOf(std::size_t hash) {
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32);
    }
    std::size_t mask() const { return slots.size() - 1; }

    // At most half the slots in use keeps the probe sequences short.
    void rehash(std::size_t slotCount) {
        slots.assign(slotCount, Slot{});
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::size_t hash = std::hash<std::string_view>{}(entries[i].first);
            std::size_t slot = hash & mask();
            while (slots[slot].entry != 0)
                slot = (slot + 1) & mask();
            slots[slot] = Slot{static_cast<std::uint32_t>(i + 1), tagOf(hash)};
        }
    }

    // The position of the key's entry, or size() when it has none.
    std::ptrdiff_t positionOf(std::string_view key) const {
        if (slots.empty())
            return static_cast<std::ptrdiff_t>(entries.size());
        const std::size_t hash = std::hash<std::string_view>{}(key);
        for (std::size_t slot = hash & mask(); slots[slot].entry != 0; slot = (slot + 1) & mask()) {
            if (slots[slot].tag == tagOf(hash) && entries[slots[slot].entry - 1].first == key)
                return static_cast<std::ptrdiff_t>(slots[slot].entry - 1);
        }
        return static_cast<std::ptrdiff_t>(entries.size());
    }

    std::vector<value_type, Allocator<value_type>> entries;
    std::vector<Slot, Allocator<Slot>> slots;
};

} // namespace vrn
