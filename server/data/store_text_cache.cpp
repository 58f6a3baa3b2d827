// store_text_cache.cpp: laying out state.json from cached texts, in memory or in the last file written.
#include "server/data/store_text_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace trovefold::data {

void appendMember(std::string& out, std::string_view separator, std::string_view key, json::Value const& record)
{
    out.append(separator);
    json::appendString(out, key);
    out.append(": ");
    json::appendPretty(out, record, RecordDepth);
}

namespace {

bool sameFile(struct stat const& a, struct stat const& b)
{
    // The change time, not the modification time: any program may set a file's modification time back (a restore
    // tool, a sync client, touch), but every write, truncation or chmod moves the change time to the present and
    // nothing but the clock can set it back. Taking it (fstat) after our own rename also makes the kernel give
    // the next change a distinct fine-grained time on file systems with multigrain timestamps.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
        && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace

void Store::TextCache::start()
{
    ++generation;
    recordsUsed = 0;
    pieces.clear();
    made.clear();
    placed.clear();
    laidOut = 0;
    if (!sourceUnchanged())
        forgetFile();
}

bool Store::TextCache::sourceUnchanged() const
{
    if (file.get() < 0)
        return true;
    struct stat now {};
    return ::fstat(file.get(), &now) == 0 && sameFile(now, fileInfo);
}

// Entries marked inFile have given up their text, so without the file they must be encoded again;
// entries still holding text stay usable.
void Store::TextCache::forgetFile()
{
    std::erase_if(leaves, [](auto const& entry) { return entry.second.inFile; });
    std::erase_if(records, [](auto const& entry) { return entry.second.inFile; });
    file = UniqueFd(-1);
}

void Store::TextCache::text(std::string_view text)
{
    pieces.push_back(files::Piece { .bytes = text });
    laidOut += text.size();
}

void Store::TextCache::meta(json::Value const& meta)
{
    // made is a deque, so the view taken of this string stays valid when more strings are
    // appended.
    json::appendPretty(made.emplace_back(), meta, 1);
    text(made.back());
}

Store::TextCache::LeafEntry& Store::TextCache::leafEntry(std::shared_ptr<void const> const& leaf, auto const& entries)
{
    auto [it, inserted] = leaves.try_emplace(leaf.get());
    LeafEntry& entry = it->second;
    if (inserted) {
        // While the entry owns the leaf, its address cannot be reused, so a hit on the pointer
        // means the same leaf.
        entry.leaf = leaf;
        for (auto const& node : entries)
            appendMember(entry.text, ",\n    ", node->first, node->second);
    }
    return entry;
}

bool Store::TextCache::fileHolds(std::string_view text, std::uint64_t offset)
{
    // The layout walks the file from start to end: reading ahead in large steps spares a call per record.
    constexpr std::size_t ReadAhead = std::size_t { 1 } << 20;
    if (offset < m_windowStart || offset + text.size() > m_windowStart + m_window.size()) {
        m_window.resize(std::max(text.size(), ReadAhead));
        std::size_t done = 0;
        while (done < m_window.size()) {
            ssize_t const got = ::pread(
                file.get(), m_window.data() + done, m_window.size() - done, static_cast<off_t>(offset + done));
            if (got <= 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        m_window.resize(done);
        m_windowStart = offset;
        if (done < text.size())
            return false;
    }
    return std::string_view(m_window).substr(offset - m_windowStart, text.size()) == text;
}

void Store::TextCache::filePiece(std::uint64_t offset, std::size_t length)
{
    // Texts that were neighbours in the file and still are make one copy.
    if (!pieces.empty() && pieces.back().source == file.get()
        && pieces.back().offset + pieces.back().length == offset) {
        pieces.back().length += length;
        return;
    }
    pieces.push_back(files::Piece { .bytes = {}, .source = file.get(), .offset = offset, .length = length });
}

void Store::TextCache::place(TextEntry& entry, bool comma)
{
    std::uint64_t const at = laidOut;
    if (!entry.inFile) {
        std::string_view text = entry.text;
        if (!comma)
            text.remove_prefix(1); // the first member of a collection has no comma before it
        if (m_checking && fileHolds(text, at)) {
            entry.inFile = true;
            entry.span = FileSpan { at, text.size(), comma };
            std::string().swap(entry.text);
        } else {
            pieces.push_back(files::Piece { .bytes = text });
        }
        placed.push_back(Placed { &entry, FileSpan { at, text.size(), comma } });
        laidOut += text.size();
        return;
    }
    // The text is in the file, with or without its comma; this place may want the other form.
    FileSpan span = entry.span;
    if (comma && !span.comma)
        text(",");
    if (!comma && span.comma) {
        ++span.offset;
        --span.length;
    }
    filePiece(span.offset, span.length);
    laidOut += span.length;
    placed.push_back(Placed { &entry, FileSpan { at, laidOut - at, comma } });
}

void Store::TextCache::map(RecordMap const& map)
{
    bool first = true;
    map.forEachLeaf([&](std::shared_ptr<void const> const& leaf, auto const& entries) {
        // This leaves only the current leaf; the later ones return here too, so a stopped check
        // ends without encoding them.
        if (m_checking && m_stop.stop_requested())
            return;
        LeafEntry& entry = leafEntry(leaf, entries);
        entry.generation = generation;
        place(entry, !first);
        first = false;
    });
}

void Store::TextCache::record(std::string_view separator, json::Value const& record)
{
    void const* identity = record.identity();
    if (identity == nullptr) { // scalars have no container to key on; they are short anyway
        std::string& scalar = made.emplace_back(separator);
        json::appendPretty(scalar, record, RecordDepth);
        text(scalar);
        return;
    }
    if (m_checking && m_stop.stop_requested())
        return;
    auto [it, inserted] = records.try_emplace(identity);
    RecordEntry& entry = it->second;
    if (inserted) {
        entry.record = record;
        entry.text = ",\n    ";
        json::appendPretty(entry.text, record, RecordDepth);
    }
    // A record met twice in one layout counts once, which keeps recordsUsed within records.size()
    // for the subtraction in sweep.
    if (entry.generation != generation) {
        entry.generation = generation;
        ++recordsUsed;
    }
    place(entry, separator.starts_with(','));
}

void Store::TextCache::adopt(UniqueFd written)
{
    // The descriptor of the very file the write renamed into place: reopening it by its name could find a file
    // that another program put there meanwhile.
    struct stat info {};
    if (written.get() < 0 || ::fstat(written.get(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) != laidOut)
        return; // the leaves keep their texts (or their place in the file kept open) and the next write uses them
    std::erase_if(leaves, [this](auto const& entry) { return entry.second.generation != generation; });
    std::erase_if(records, [this](auto const& entry) { return entry.second.generation != generation; });
    for (Placed const& text : placed) {
        text.entry->inFile = true;
        text.entry->span = text.span;
        std::string().swap(text.entry->text);
    }
    file = std::move(written);
    fileInfo = info;
}

// With 3000 records used, 4024 unused ones are kept and 4025 trigger the removal. Call it only
// when the pieces are no longer needed, as it destroys strings they view.
void Store::TextCache::sweep()
{
    // Record entries go once they are as many as the live ones, as a sweep visits every entry and a typical write
    // replaces one or two.
    if (records.size() - recordsUsed > recordsUsed + 1024)
        std::erase_if(records, [this](auto const& entry) { return entry.second.generation != generation; });
    made.clear();
    if (pieces.capacity() > 4 * pieces.size() + 4096)
        std::vector<files::Piece>().swap(pieces);
    else
        pieces.clear();
    placed.clear();
}

bool Store::TextCache::beginCheck(std::filesystem::path const& path, std::stop_token const& stop)
{
    if (file.get() >= 0)
        return false;
    UniqueFd opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (opened.get() < 0 || ::fstat(opened.get(), &info) != 0)
        return false;
    file = std::move(opened);
    fileInfo = info;
    m_checking = true;
    m_stop = stop;
    return true;
}

void Store::TextCache::endCheck()
{
    // A change while the check read the file may have mixed old and new bytes into what it compared.
    if (!sourceUnchanged())
        forgetFile();
    m_checking = false;
    m_stop = {};
    std::string().swap(m_window);
    m_windowStart = 0;
    if (std::none_of(leaves.begin(), leaves.end(), [](auto const& entry) { return entry.second.inFile; }))
        file = UniqueFd(-1);
    sweep();
}

} // namespace trovefold::data
