// store.cpp: loading, writing and changing the local store of one workspace.
#include "server/data/store.h"

#include "server/core/files.h"
#include "server/core/ids.h"
#include "server/core/json_large.h"
#include "server/core/text.h"
#include "server/core/unique_fd.h"
#include "server/core/values.h"
#include "server/data/records.h"
#include "server/data/store_text_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

namespace trovefold::data {

namespace {

constexpr std::string_view ParseErrorPattern = "cannot read local database: %w";

/// Writes the state.json text through `sink`, which takes
///   text(view)                 text that outlives the write (literals),
///   map(records)               the members of a non-empty keyed collection, each record at RecordDepth after
///                              "\n    " (the first) or ",\n    " (the others), its key and ": ",
///   record(record)             one element of a list at RecordDepth,
///   meta(value)                the meta object at depth 1.
template <typename Sink> void writeState(Sink& sink, State const& state)
{
    // The collection names are plain ASCII: written as they are, they are their own JSON strings.
    auto const openCollection = [&](std::string_view key, bool first) {
        sink.text(first ? "{\n  \"" : ",\n  \"");
        sink.text(key);
        sink.text("\": ");
    };
    auto const writeMap = [&](std::string_view key, RecordMap const& map, bool first) {
        openCollection(key, first);
        if (map.empty()) {
            sink.text("{}");
            return;
        }
        sink.text("{");
        sink.map(map);
        sink.text("\n  }");
    };
    auto const writeList = [&](std::string_view key, std::vector<json::Value> const& list) {
        openCollection(key, false);
        if (list.empty()) {
            sink.text("[]");
            return;
        }
        sink.text("[");
        bool firstRecord = true;
        for (auto const& record : list) {
            sink.record(firstRecord ? "\n    " : ",\n    ", record);
            firstRecord = false;
        }
        sink.text("\n  ]");
    };
    writeMap("items", state.items, true);
    writeMap("photos", state.photos, false);
    writeMap("exclusions", state.exclusions, false);
    writeList("reminders", state.reminders);
    writeList("tags", state.tags);
    writeList("itemTags", state.itemTags);
    openCollection("meta", false);
    // meta is written as an object even if a mutation left something else there, so the file stays loadable.
    sink.meta(state.meta.isObject() ? state.meta : json::Value::newObject());
    sink.text("\n}");
}

// Built by appending: GCC 12 warns falsely (-Wrestrict, bug 105329) about `"literal" + std::string` at -O2.
std::string concat(std::initializer_list<std::string_view> parts)
{
    std::string out;
    for (std::string_view const part : parts)
        out.append(part);
    return out;
}

Error parseError(std::string text) { return Error::wrap(ParseErrorPattern, Error(std::move(text))); }

/// Passes the file name of image `key` to `put` byte by byte: the key with every character but [A-Za-z0-9._-]
/// replaced by "_", then ".bin". One "_" per character, not per byte: a Cyrillic key keeps its length in characters.
template <typename Put> void imageFileName(std::string_view key, Put&& put)
{
    for (std::size_t i = 0; i < key.size();) {
        // ASCII (every byte of the usual ids) is its own character; the rest is decoded.
        auto const byte = static_cast<unsigned char>(key[i]);
        char32_t const c = byte < 0x80 ? char32_t { byte } : text::decodeNext(key, i);
        if (byte < 0x80)
            ++i;
        bool const allowed = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')
            || c == U'.' || c == U'_' || c == U'-';
        put(allowed ? static_cast<char>(c) : '_');
    }
    for (char const c : std::string_view(".bin"))
        put(c);
}

/// Reads one keyed collection; missing and null are empty, every record is normalised under the key read.
Result<> readMap(
    json::Value const& document, std::string_view key, json::Value (*normalize)(json::Value const&), RecordMap& out)
{
    json::Value const& collection = document.get(key);
    if (collection.isNull())
        return {};
    if (!collection.isObject())
        return fail(parseError(concat({ "\"", key, "\" is not an object" })));
    std::span<json::Member const> const records(collection.object().begin(), collection.object().size());
    for (auto const& [id, record] : records) {
        if (!record.isObject())
            return fail(parseError(concat({ "record \"", id, "\" of \"", key, "\" is not an object" })));
    }
    // Normalising a large collection is worth a second thread for its second half: each record on its own.
    constexpr std::size_t WorthASecondThread = 20000;
    std::size_t const half = records.size() >= WorthASecondThread ? records.size() / 2 : records.size();
    std::vector<json::Value> secondHalf(records.size() - half);
    // An exception (no memory) must not escape the second thread, which would end the process: it is carried over
    // and thrown here, as if the first half had thrown it.
    std::exception_ptr secondFailed;
    {
        std::jthread second;
        if (!secondHalf.empty()) {
            second = std::jthread([&records, &secondHalf, &secondFailed, half, normalize] {
                try {
                    for (std::size_t i = 0; i < secondHalf.size(); ++i)
                        secondHalf[i] = normalize(records[half + i].value);
                } catch (...) {
                    secondFailed = std::current_exception();
                }
            });
        }
        for (json::Member const& member : records.first(half))
            out.emplace_hint(out.end(), member.key, normalize(member.value));
    }
    if (secondFailed)
        std::rethrow_exception(secondFailed);
    for (std::size_t i = 0; i < secondHalf.size(); ++i)
        out.emplace_hint(out.end(), records[half + i].key, std::move(secondHalf[i]));
    return {};
}

Result<> readList(json::Value const& document, std::string_view key, std::vector<json::Value>& out)
{
    json::Value const& collection = document.get(key);
    if (collection.isNull())
        return {};
    if (!collection.isArray())
        return fail(parseError(concat({ "\"", key, "\" is not an array" })));
    out.reserve(collection.array().size());
    for (std::size_t i = 0; i < collection.array().size(); ++i) {
        json::Value const& record = collection.array()[i];
        if (!record.isObject())
            return fail(parseError(concat({ "element ", std::to_string(i), " of \"", key, "\" is not an object" })));
        out.push_back(normalizeRevisionRecord(record));
    }
    return {};
}

State emptyState(std::string const& deviceId)
{
    State state;
    if (!deviceId.empty())
        state.meta.set("device_id", json::Value(deviceId));
    return state;
}

// The state.json text in one string.
struct StringSink {
    std::string& out;

    void text(std::string_view text) { out.append(text); }
    void map(RecordMap const& map)
    {
        bool first = true;
        for (auto const& [key, record] : map) {
            appendMember(out, first ? "\n    " : ",\n    ", key, record);
            first = false;
        }
    }
    void record(std::string_view separator, json::Value const& record)
    {
        out.append(separator);
        json::appendPretty(out, record, RecordDepth);
    }
    void meta(json::Value const& meta) { json::appendPretty(out, meta, 1); }
};

} // namespace

std::string serializeState(State const& state)
{
    std::string out;
    StringSink sink { out };
    writeState(sink, state);
    return out;
}

Result<State> parseState(std::string_view text)
{
    auto parsed = json::parseLarge(text);
    if (!parsed)
        return fail(Error::wrap(ParseErrorPattern, std::move(parsed).error()));
    json::Value const& document = *parsed;
    if (!document.isObject())
        return fail(parseError("the document is not an object"));
    State state;
    TF_TRY(readMap(document, "items", &normalizeItem, state.items));
    TF_TRY(readMap(document, "photos", &normalizePhoto, state.photos));
    TF_TRY(readMap(document, "exclusions", &normalizeExclusion, state.exclusions));
    TF_TRY(readList(document, "reminders", state.reminders));
    TF_TRY(readList(document, "tags", state.tags));
    TF_TRY(readList(document, "itemTags", state.itemTags));
    json::Value const& meta = document.get("meta");
    if (!meta.isNull() && !meta.isObject())
        return fail(parseError("\"meta\" is not an object"));
    if (meta.isObject())
        state.meta = meta;
    return state;
}

bool recordsEqual(json::Value const& a, json::Value const& b)
{
    if (a.identity() != nullptr && a.identity() == b.identity())
        return true;
    return jsonKey(a) == jsonKey(b);
}

Store::Store(std::filesystem::path root, RecyclePaths recycle)
    : m_root(std::move(root))
    , m_path(m_root / "state.json")
    , m_images(m_root / "images")
    , m_logs(m_root / "logs")
    , m_state(std::make_shared<State const>())
    , m_recycle(std::move(recycle))
    , m_cache(std::make_unique<TextCache>())
{
}

Store::~Store()
{
    if (int const folder = m_imagesFolder.load(); folder >= 0)
        ::close(folder);
}

void Store::openImagesFolder()
{
    UniqueFd fresh(::open(m_images.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int const current = m_imagesFolder.load(std::memory_order_acquire);
    if (fresh.get() < 0) {
        // The number stays open (a reader may be using it) but is no longer trusted: lookups walk the path.
        m_imagesFolderTrusted.store(false, std::memory_order_release);
        return;
    }
    if (current < 0) {
        m_imagesFolder.store(fresh.release(), std::memory_order_release);
    } else {
        // The new folder takes over the number readers already hold, in one step: a lookup sees the old folder or
        // the new one, never a closed or reused descriptor, and a reset costs no descriptor.
        ::dup3(fresh.get(), current, O_CLOEXEC);
    }
    m_imagesFolderTrusted.store(true, std::memory_order_release);
}

Result<std::unique_ptr<Store>> Store::open(std::filesystem::path const& root, RecyclePaths recycle)
{
    if (root.empty())
        return fail("empty data directory");
    std::error_code error;
    auto absolute = std::filesystem::absolute(root, error);
    if (error)
        return fail("absolute path of " + root.string() + ": " + error.message());
    std::unique_ptr<Store> store(new Store(absolute.lexically_normal(), std::move(recycle)));
    for (auto const* folder : { &store->m_root, &store->m_images, &store->m_logs })
        TF_TRY(files::createDirectories(*folder, 0755));
    store->openImagesFolder();
    store->removeLeftoverTemporaries();
    TF_TRY(store->load());
    return store;
}

void Store::removeLeftoverTemporaries() const
{
    // Every write has a temporary file of its own, so one that a crash left is never reused and would stay for
    // ever. Only old ones go: a write in progress (of another store on this folder) is never a minute old.
    std::string const prefix = m_path.filename().string() + ".tmp";
    auto const before = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1);
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(m_root, error)) {
        std::error_code ignored;
        if (entry.path().filename().string().starts_with(prefix) && entry.is_regular_file(ignored)
            && entry.last_write_time(ignored) < before)
            std::filesystem::remove(entry.path(), ignored);
    }
}

Result<> Store::load()
{
    std::lock_guard lock(m_mutex);
    publish(std::make_shared<State const>());
    auto file = files::MappedFile::open(m_path);
    if (!file) {
        if (file.error().kind() != ErrorKind::NotFound)
            return fail(std::move(file).error());
        // A new workspace gets its file at once.
        State const empty;
        return saveLocked(empty);
    }
    // A damaged file fails here, before anything could overwrite it: the user's data stays on disk.
    auto state = TF_TRY(parseState(file->text()));
    publish(std::make_shared<State const>(std::move(state)));
    return {};
}

void Store::warmTextCache(std::stop_token const& stop)
{
    std::lock_guard lock(m_mutex);
    std::shared_ptr<State const> const state = snapshot();
    if (!m_cache->beginCheck(m_path, stop))
        return;
    m_cache->start();
    writeState(*m_cache, *state);
    m_cache->endCheck();
}

Result<> Store::saveLocked(State const& state)
{
    auto& cache = *m_cache;
    for (;;) {
        cache.start();
        writeState(cache, state);
        // Flushed before the rename: a crash or power cut must leave the old or the new state.json, never a
        // truncated one. The file copied from is checked once more after the copy, before the rename.
        auto written = files::writeFileDurablyKeepingOpen(
            m_path, cache.pieces, 0600, [&cache] { return cache.sourceUnchanged(); });
        if (written && !*written) {
            // Another program changed the file while it was copied from: write the whole text from memory.
            cache.forgetFile();
            continue;
        }
        if (written)
            cache.adopt(std::move(**written));
        cache.sweep();
        if (!written)
            return fail(std::move(written).error());
        return {};
    }
}

void Store::publish(std::shared_ptr<State const> state)
{
    std::shared_ptr<State const> previous;
    {
        std::lock_guard lock(m_publishMutex);
        previous = std::exchange(m_state, std::move(state));
    }
    // `previous` may be the last owner of a large state; it is released here, outside the publication lock.
}

std::shared_ptr<State const> Store::snapshot() const
{
    std::lock_guard lock(m_publishMutex);
    return m_state;
}

Result<> Store::update(std::function<Result<>(State&)> const& mutation)
{
    std::lock_guard lock(m_mutex);
    // Only writers replace m_state and they all hold m_mutex, so this read cannot race with a publication.
    auto next = std::make_shared<State>(*snapshot());
    TF_TRY(mutation(*next));
    auto saved = saveLocked(*next);
    publish(std::move(next));
    return saved;
}

std::int64_t Store::nextRevisionLocked(State& state, std::int64_t floor)
{
    return nextRevisionAt(state, floor, nowMillis());
}

std::int64_t Store::nextRevisionAt(State& state, std::int64_t floor, std::int64_t now)
{
    std::int64_t const last = int64Val(state.meta.get("max_revision"));
    std::int64_t const revision = std::max({ now, stampAfter(last), stampAfter(floor) });
    state.meta.set("max_revision", json::Value::integer(revision));
    return revision;
}

Result<> Store::resetLocal(std::string const& deviceId)
{
    std::lock_guard lock(m_mutex);
    if (!m_recycle)
        return fail("перемещение локальных данных в Корзину недоступно");
    std::vector<std::filesystem::path> present;
    for (auto const* path : { &m_path, &m_images }) {
        struct stat info {};
        if (::lstat(path->c_str(), &info) == 0) {
            present.push_back(*path);
            continue;
        }
        if (errno != ENOENT)
            return fail(Error::fromErrno("stat " + path->string(), errno));
    }
    Result<> const recycled = m_recycle(present);
    // The images folder may have moved even when the recycler failed part way: from here on it is found by its
    // path again, never through the descriptor of the folder now in the Trash.
    Result<> const created = recycled ? files::createDirectories(m_images, 0755) : Result<>();
    openImagesFolder();
    TF_TRY(recycled);
    TF_TRY(created);
    auto fresh = std::make_shared<State const>(emptyState(deviceId));
    auto saved = saveLocked(*fresh);
    publish(std::move(fresh));
    return saved;
}

std::filesystem::path Store::imagePath(std::string_view key) const
{
    std::string name;
    name.reserve(key.size() + 4);
    imageFileName(key, [&](char c) { name.push_back(c); });
    return m_images / name;
}

Result<> Store::saveImage(std::string_view key, std::string_view bytes) const
{
    return files::writeFileDurably(imagePath(key), bytes, 0600);
}

Result<std::string> Store::readImage(std::string_view key) const { return files::readFile(imagePath(key)); }

bool Store::imageExists(std::string_view key) const
{
    struct stat info {};
    // The name is one path component (no "/" can survive the rule), so a lookup in the open folder finds the same
    // file as the whole path, without building a path object or walking every folder above it.
    int const folder
        = m_imagesFolderTrusted.load(std::memory_order_acquire) ? m_imagesFolder.load(std::memory_order_acquire) : -1;
    char name[NAME_MAX + 1];
    std::size_t length = 0;
    bool fits = true;
    imageFileName(key, [&](char c) {
        if (length < NAME_MAX)
            name[length++] = c;
        else
            fits = false;
    });
    if (folder < 0 || !fits)
        return ::stat(imagePath(key).c_str(), &info) == 0;
    name[length] = '\0';
    return ::fstatat(folder, name, &info, 0) == 0;
}

void Store::deleteImage(std::string_view key) const
{
    // A photo whose file is already gone needs nothing more; a file that cannot be removed is at worst orphaned.
    static_cast<void>(::unlink(imagePath(key).c_str()));
}

} // namespace trovefold::data
