// store_text_cache.h: the texts of the last state.json write, so the next one encodes only what changed
// (internal to trovefold_data; store.cpp is its only user).
//
// Keyed collections are cached per leaf of their RecordMap: one text holds every member of the leaf, each preceded
// by ",\n    ". The entry holds the leaf, so a change to it copies the leaf and gives the changed records a new
// leaf with a new address; an unchanged leaf is one lookup and one piece however many records it holds. The list
// records (reminders, tags, links) are cached one by one with their separator, keyed by the record's shared
// container, the entry holding a copy of the record for the same reason.
//
// A text is held in memory only until a write has put it in a file: from then on the entry names where it sits
// in that file (kept open), and the next write copies it from there inside the kernel, unchanged neighbours in one
// piece. Holding every text in memory would cost as much again as state.json itself. The file is the one this
// process renamed into place, held by its descriptor, never reopened by name. It is checked before each write and
// again after the copy (device, inode, size and change time, which no other program can set back); when anything
// else changed it, it is forgotten and the write lays out every text from memory.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/core/files.h"
#include "server/core/unique_fd.h"
#include "server/data/store.h"

namespace trovefold::data {

// Every record sits at the same depth of state.json: document -> collection -> record.
constexpr int RecordDepth = 2;

/// One member of a keyed collection as state.json holds it: `separator`, the key, ": " and the record.
void appendMember(std::string& out, std::string_view separator, std::string_view key, json::Value const& record);

struct Store::TextCache {
    /// Where a leaf's text sits in `file`: `comma` tells whether the leading "," was written there too (the first
    /// member of a collection has none).
    struct FileSpan {
        std::uint64_t offset = 0;
        std::size_t length = 0;
        bool comma = false;
    };
    /// A text of the last write: in memory until a write has put it in `file`, then only where it sits there.
    /// The text starts with ",\n    "; the first member of a collection is written without the comma.
    struct TextEntry {
        std::string text; ///< empty once `inFile`
        FileSpan span;
        bool inFile = false;
        std::uint64_t generation = 0;
    };
    struct LeafEntry : TextEntry {
        std::shared_ptr<void const> leaf;
    };
    struct RecordEntry : TextEntry {
        json::Value record;
    };
    /// A text of the write being laid out and where its bytes land in the new file.
    struct Placed {
        TextEntry* entry;
        FileSpan span;
    };

    // Node-based, so the texts the pieces point at stay put while later entries are added.
    std::unordered_map<void const*, LeafEntry> leaves;
    std::unordered_map<void const*, RecordEntry> records;
    std::uint64_t generation = 0;
    std::size_t recordsUsed = 0;      // record entries the current write has used
    std::vector<files::Piece> pieces; // kept from one write to the next, like its capacity
    std::deque<std::string> made;     // texts made for this write only (scalar records, meta)
    std::vector<Placed> placed;
    std::uint64_t laidOut = 0; // bytes of the document laid out so far

    UniqueFd file { -1 };    // the state.json the leaves in it were written to or verified against
    struct stat fileInfo {}; // as it was then

    /// Begins laying out a write; forgets the file when it no longer is what was written.
    void start();
    /// True while the file the layout copies from is still as it was written or checked (or there is none).
    [[nodiscard]] bool sourceUnchanged() const;
    /// Drops every text that only the file holds, and the file.
    void forgetFile();
    void text(std::string_view text);
    void map(RecordMap const& map);
    /// A record of a list, after `separator` (",\n    ", or "\n    " for the first).
    void record(std::string_view separator, json::Value const& record);
    void meta(json::Value const& meta);

    /// After a successful write: the texts laid out now live in `written` (the file the write renamed into place),
    /// their memory goes, and entries of earlier writes (which point into the file it replaced) are dropped.
    void adopt(UniqueFd written);
    /// Drops record entries the last writes no longer contained and gives back memory when the state has shrunk.
    void sweep();

    /// Makes the next layout (start, then the state written through this cache) a check against the file at
    /// `path` instead of a write: every text that file holds at the place the layout gives it keeps only where it
    /// is, so the first write after opening copies it from there; the others stay in memory. Only before the
    /// first write (false otherwise, or when the file cannot be opened).
    bool beginCheck(std::filesystem::path const& path, std::stop_token const& stop);
    /// Ends the check; the file stays as the source of the leaves it holds.
    void endCheck();

private:
    LeafEntry& leafEntry(std::shared_ptr<void const> const& leaf, auto const& entries);
    /// Lays out an entry's text, with or without its leading comma, from memory or from the file.
    void place(TextEntry& entry, bool comma);
    void filePiece(std::uint64_t offset, std::size_t length);
    bool fileHolds(std::string_view text, std::uint64_t offset);

    bool m_checking = false;
    std::stop_token m_stop;
    std::string m_window;            // bytes of the file under comparison, read ahead as the layout goes on
    std::uint64_t m_windowStart = 0; // where they start in the file
};

} // namespace trovefold::data
