/*
 * Walks the disk once, in the constructor, and keeps the result as a tree of nodes beside one flat
 * list of files. Replay then goes through the tree without enumerating again, handing the visitor
 * indices into that list. Files are numbered as they are met, so replaying the masks in order
 * gives rising indices.
 */
#include "app/SourceWalk.h"

#include "app/Paths.h"
#include "platform/Directory.h"
#include "platform/FileSystem.h"
#include "platform/Interrupt.h"

#include <algorithm>

CSourceWalk::CSourceWalk(const std::vector<std::string>& masks, bool recurse, unsigned threads) : m_threads(threads)
{
    for (const std::string& mask : masks) {
        // Identities of the directories from the mask's own down to the current one, not of all
        // seen: a directory reached by two separate ways is recorded twice.
        std::vector<FileIdentity> path;
        if (recurse) {
            const std::string dir = GetDirectoryPart(mask, true);
            FileIdentity top;
            if (GetFileIdentity(dir.empty() ? "." : dir, top))
                path.push_back(top);
        }
        m_roots.push_back(Record(mask, ArchiveDirectoryOfMask(mask), recurse, path));
    }
}

size_t CSourceWalk::Record(const std::string& diskMask, const std::string& archiveDir, bool recurse,
                           std::vector<FileIdentity>& path)
{
    // An index, not a reference: the recursion below adds nodes, which may move the vector's
    // elements.
    const size_t node = m_nodes.size();
    m_nodes.emplace_back();
    const std::string diskDir = GetDirectoryPart(diskMask, true);
    const std::string fileMask = GetFileNamePart(diskMask);
    CDirectoryEnumerator items;
    // Found stays false here, which makes Replay return false for this mask.
    if (!items.FindFirst(diskMask, m_threads))
        return node;
    m_nodes[node].Found = true;
    do {
        ThrowIfInterrupted();
        const std::string name = items.GetName();
        if (name == "." || name == "..")
            continue;
        const std::string archiveName = archiveDir.empty() ? name : archiveDir + "\\" + name;
        if (items.IsDirectory()) {
            if (!recurse)
                continue;
            FileIdentity id;
            // A directory without a known identity is still entered, but cannot be recognised as a
            // loop.
            const bool known = GetFileIdentity(diskDir + name, id);
            if (known && std::find(path.begin(), path.end(), id) != path.end())
                continue; // a way back to a directory being walked: entering it would never end
            if (known)
                path.push_back(id);
            const size_t child = Record(diskDir + name + "\\" + fileMask, archiveName, recurse, path);
            if (known)
                path.pop_back();
            m_nodes[node].Items.push_back({true, child});
            continue;
        }
        m_nodes[node].Items.push_back({false, m_files.size()});
        m_files.push_back({diskDir + name, archiveName, items.GetLength()});
    } while (items.FindNext());
    return node;
}

bool CSourceWalk::Replay(size_t m, const Visit& visit) const { return ReplayNode(m_roots[m], visit); }

bool CSourceWalk::ReplayNode(size_t node, const Visit& visit) const
{
    const Node& n = m_nodes[node];
    if (!n.Found)
        return false;
    for (const Item& item : n.Items) {
        ThrowIfInterrupted();
        // The result of a subdirectory is dropped: a visitor returning false ends the rest of that
        // directory, and its parent goes on with the next item.
        if (item.Directory)
            ReplayNode(item.Target, visit);
        else if (!visit(item.Target))
            return false;
    }
    return true;
}
