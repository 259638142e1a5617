// Directory enumeration with wildcards in the last component of a mask.
//
// "*" stands for any run of characters, "?" for exactly one; letters compare as the file
// system compares them (on POSIX: case-sensitive). Items come in ascending byte order of their
// names, so that what is built from an enumeration is the same on every run. A mask without
// wildcards finds that one item when it exists. "." and ".." are delivered like other items
// where the system lists them; callers skip them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDirectoryEnumerator {
public:
    // Starts an enumeration; false when the mask matches nothing. Up to threads threads ask
    // for the sizes of a large directory's files (where the system does not list them with the
    // names).
    bool FindFirst(const std::string& mask, unsigned threads = 1);
    // Moves to the next item; false when there is none.
    bool FindNext();
    void Close();

    const std::string& GetName() const { return m_items[m_index].Name; }
    bool IsDirectory() const { return m_items[m_index].Directory; }
    // The item's size in bytes as the enumeration saw it (0 for directories and items whose
    // size could not be had).
    uint64_t GetLength() const { return m_items[m_index].Length; }

private:
    // Puts the items found in byte order of their names and starts at the first; false when none.
    bool Sorted();

    struct Item {
        std::string Name;
        bool Directory;
        uint64_t Length;
    };
    std::vector<Item> m_items;
    size_t m_index = 0;
};
