// A remembered table (keyed by unique identifier) that notes every identifier changed in it, so
// that the next snapshot copies only the chunks of the published table those identifiers are in.
// Reads as the ordered container it wraps; every write goes through a member that notes it.
#pragma once

#include <string>
#include <utility>

// GUI thread, inside a StoreEdit (defined with the store).
void noteRememberedChange(const std::string& uuid);
void noteRememberedTablesReplaced();

template <typename Table>
class TrackedTable {
public:
    using key_type = typename Table::key_type;
    using value_type = typename Table::value_type;
    using const_iterator = typename Table::const_iterator;

    TrackedTable() = default;
    TrackedTable& operator=(const Table& entries)
    {
        noteRememberedTablesReplaced();
        table_ = entries;
        return *this;
    }

    operator const Table&() const { return table_; }
    const_iterator begin() const { return table_.begin(); }
    const_iterator end() const { return table_.end(); }
    const_iterator find(const key_type& key) const { return table_.find(key); }
    std::size_t count(const key_type& key) const { return table_.count(key); }
    std::size_t size() const { return table_.size(); }
    bool empty() const { return table_.empty(); }
    template <typename Key>
    const auto& at(const Key& key) const
    {
        return table_.at(key);
    }

    // The set's insert.
    auto insert(const value_type& value)
    {
        noteRememberedChange(identifierOf(value));
        return table_.insert(value);
    }
    template <typename Iterator>
    void insert(Iterator first, Iterator last)
    {
        for (; first != last; ++first) {
            insert(*first);
        }
    }
    // The map's element access, noted as a change whether or not the caller writes.
    auto& operator[](const key_type& key)
    {
        noteRememberedChange(key);
        return table_[key];
    }
    std::size_t erase(const key_type& key)
    {
        noteRememberedChange(key);
        return table_.erase(key);
    }
    void clear()
    {
        noteRememberedTablesReplaced();
        table_.clear();
    }

private:
    static const std::string& identifierOf(const std::string& key) { return key; }
    template <typename Value>
    static const std::string& identifierOf(const std::pair<const std::string, Value>& entry)
    {
        return entry.first;
    }

    Table table_;
};
