// The walk of the add command's disk masks, made once before anything is added: what every
// enumeration found, in order, with the sizes of the files. The add command then goes through
// this record instead of the disk, so that workers can pack the files ahead in the same order
// and nothing made while adding (temporary files, the archive's growth) changes what is added.
#pragma once

#include "platform/FileSystem.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CSourceWalk {
public:
    struct File {
        std::string DiskPath;
        std::string Name; // the archive path below the mask's archive directory
        uint64_t Length;  // as the enumeration saw it
    };

    // Walks every mask (with its archive directory) as the add command does, entering
    // subdirectories whose names match the file mask when recursing, but never a directory
    // that is already on the current path (same device and number: a link back up the tree).
    // Up to threads threads ask for the sizes of a large directory's files.
    CSourceWalk(const std::vector<std::string>& masks, bool recurse, unsigned threads = 1);

    const std::vector<File>& Files() const { return m_files; }

    // Called with the number of a file in Files(); false stops that directory.
    using Visit = std::function<bool(size_t file)>;
    // Goes through what mask number m found as the add command walks it: a failure inside a
    // subdirectory ends that subdirectory only. False when the mask found nothing or a file of
    // its own directory stopped the walk.
    bool Replay(size_t m, const Visit& visit) const;

private:
    struct Item {
        bool Directory;
        size_t Target; // a directory's node, or a file's number
    };
    struct Node {
        bool Found = false;
        std::vector<Item> Items;
    };

    size_t Record(const std::string& diskMask, const std::string& archiveDir, bool recurse,
                  std::vector<FileIdentity>& path);

    const unsigned m_threads;
    bool ReplayNode(size_t node, const Visit& visit) const;

    std::vector<Node> m_nodes;
    std::vector<size_t> m_roots; // the node of each mask
    std::vector<File> m_files;
};
