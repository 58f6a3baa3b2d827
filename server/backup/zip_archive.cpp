// zip_archive.cpp: libzip behind the writer and the reader: entries added from memory or loaded on demand, the
// archive committed by finish(), entries read with their sizes checked.
#include "server/backup/zip_archive.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>

namespace trovefold::backup {

namespace {

std::string zipErrorText(zip_error_t* error)
{
    std::string text = zip_error_strerror(error);
    return text;
}

std::string archiveErrorText(zip_t* archive) { return zip_strerror(archive); }

} // namespace

/// An entry whose bytes come from a loader when libzip reads it. It answers like libzip's own buffer source (size,
/// mtime, stored, unencrypted, no file attributes), so the archive is the same byte for byte as one built from
/// buffers.
struct LoadedEntry {
    ZipWriter::Loader load;
    std::uint64_t size = 0;
    std::time_t modified = 0;
    Result<>* status = nullptr; // the writer's: where a loader's own reason is kept for finish()
    std::string bytes;
    std::size_t offset = 0;
    zip_error_t error {};

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        return static_cast<LoadedEntry*>(state)->answer(data, length, command);
    }

    zip_int64_t refuse(std::string reason)
    {
        if (*status)
            *status = fail(std::move(reason));
        zip_error_set(&error, ZIP_ER_READ, 0);
        return -1;
    }

    zip_int64_t answer(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_OPEN: {
            auto loaded = load();
            if (!loaded)
                return refuse(loaded.error().text());
            if (loaded->size() != size)
                return refuse("a file changed while the archive was written");
            bytes = std::move(*loaded);
            offset = 0;
            return 0;
        }
        case ZIP_SOURCE_READ: {
            std::size_t const count = std::min<std::size_t>(length, bytes.size() - offset);
            std::memcpy(data, bytes.data() + offset, count);
            offset += count;
            return static_cast<zip_int64_t>(count);
        }
        case ZIP_SOURCE_CLOSE:
            std::string().swap(bytes); // assigning an empty string would keep the capacity until the archive ends
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->mtime = modified;
            stat->size = size;
            stat->comp_size = size;
            stat->comp_method = ZIP_CM_STORE;
            stat->encryption_method = ZIP_EM_NONE;
            stat->valid = ZIP_STAT_MTIME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD
                | ZIP_STAT_ENCRYPTION_METHOD;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&error, data, length);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&error);
            delete this;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default: zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    }
};

struct ZipWriter::Impl {
    zip_t* archive = nullptr;
    std::time_t modified = 0;
    std::list<std::string> pending; // entry bytes libzip reads only at zip_close
    Result<> status;
    bool finished = false;

    ~Impl()
    {
        if (archive != nullptr)
            zip_discard(archive);
    }

    /// Gives `data` to the archive as entry `name`, Deflate-compressed with the archive's time; frees it on failure.
    Result<> addSource(std::string_view name, zip_source_t* data)
    {
        std::string const entryName(name);
        zip_int64_t index = zip_file_add(archive, entryName.c_str(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(data);
            return fail("cannot add ZIP entry " + entryName + ": " + archiveErrorText(archive));
        }
        auto const entry = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, 0) != 0
            || zip_file_set_mtime(archive, entry, modified, 0) != 0)
            return fail("cannot prepare ZIP entry " + entryName + ": " + archiveErrorText(archive));
        return {};
    }

    Result<> ready() const
    {
        if (!status)
            return status;
        if (finished)
            return fail("ZIP archive already finished");
        return {};
    }
};

ZipWriter::ZipWriter(std::filesystem::path const& file, std::time_t modified) : m_impl(std::make_unique<Impl>())
{
    m_impl->modified = modified;
    int code = 0;
    m_impl->archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (m_impl->archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        m_impl->status = fail("cannot create ZIP archive: " + zipErrorText(&error));
        zip_error_fini(&error);
    }
}

ZipWriter::~ZipWriter() = default;

Result<> ZipWriter::add(std::string_view name, std::string bytes)
{
    TF_TRY(m_impl->ready());
    std::string& kept = m_impl->pending.emplace_back(std::move(bytes));
    zip_source_t* data = zip_source_buffer(m_impl->archive, kept.data(), kept.size(), 0);
    if (data == nullptr)
        return fail("cannot add ZIP entry " + std::string(name) + ": " + archiveErrorText(m_impl->archive));
    return m_impl->addSource(name, data);
}

Result<> ZipWriter::addLoaded(std::string_view name, std::uint64_t size, Loader load)
{
    TF_TRY(m_impl->ready());
    auto* entry = new LoadedEntry { std::move(load), size, m_impl->modified, &m_impl->status, {}, 0, {} };
    zip_error_init(&entry->error);
    zip_source_t* data = zip_source_function(m_impl->archive, &LoadedEntry::callback, entry);
    if (data == nullptr) {
        zip_error_fini(&entry->error);
        delete entry;
        return fail("cannot add ZIP entry " + std::string(name) + ": " + archiveErrorText(m_impl->archive));
    }
    return m_impl->addSource(name, data);
}

Result<> ZipWriter::finish()
{
    TF_TRY(m_impl->ready());
    m_impl->finished = true;
    if (zip_close(m_impl->archive) != 0) {
        // A loader's own reason says more than libzip's "read error".
        if (!m_impl->status)
            return m_impl->status;
        return fail("cannot write ZIP archive: " + archiveErrorText(m_impl->archive));
    }
    m_impl->archive = nullptr;
    m_impl->pending.clear();
    return m_impl->status;
}

struct ZipReader::Impl {
    zip_t* archive = nullptr;
    ~Impl()
    {
        if (archive != nullptr)
            zip_discard(archive);
    }
};

ZipReader::~ZipReader() = default;

Result<std::unique_ptr<ZipReader>> ZipReader::open(std::string_view bytes)
{
    // libzip opens an empty buffer as a new, empty archive; an empty upload is no ZIP file at all.
    if (bytes.empty())
        return fail("empty file");
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        std::string text = zipErrorText(&error);
        zip_error_fini(&error);
        return fail(text);
    }
    zip_error_fini(&error);
    return openSource(source);
}

Result<std::unique_ptr<ZipReader>> ZipReader::open(UniqueFd file)
{
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return fail(Error::fromErrno("cannot read the archive", errno));
    if (info.st_size == 0)
        return fail("empty file");
    FILE* stream = ::fdopen(file.get(), "rb");
    if (stream == nullptr)
        return fail(Error::fromErrno("cannot read the archive", errno));
    static_cast<void>(file.release()); // the stream owns the descriptor now
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_filep_create(stream, 0, -1, &error);
    if (source == nullptr) {
        std::string text = zipErrorText(&error);
        zip_error_fini(&error);
        std::fclose(stream);
        return fail(text);
    }
    zip_error_fini(&error);
    return openSource(source);
}

Result<std::unique_ptr<ZipReader>> ZipReader::openSource(zip_source_t* source)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        std::string text = zipErrorText(&error);
        zip_error_fini(&error);
        zip_source_free(source);
        return fail(text);
    }
    zip_error_fini(&error);
    std::unique_ptr<ZipReader> reader(new ZipReader());
    reader->m_impl = std::make_unique<Impl>();
    reader->m_impl->archive = archive;

    zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0)
        return fail("cannot count ZIP entries");
    reader->m_entries.reserve(static_cast<std::size_t>(count));
    for (zip_int64_t index = 0; index < count; ++index) {
        auto const entry = static_cast<zip_uint64_t>(index);
        ZipEntryInfo info;
        if (char const* name = zip_get_name(archive, entry, 0); name != nullptr)
            info.name = name;
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, entry, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0)
            info.declaredSize = stat.size;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, entry, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX)
            info.symlink = ((attributes >> 16) & S_IFMT) == S_IFLNK;
        info.directory = !info.name.empty() && info.name.back() == '/';
        reader->m_entries.push_back(std::move(info));
    }
    // Built once the list stops growing: the keys view the names held by m_entries.
    reader->m_index.reserve(reader->m_entries.size());
    for (std::size_t index = 0; index < reader->m_entries.size(); ++index)
        reader->m_index.emplace(reader->m_entries[index].name, static_cast<std::int64_t>(index));
    return reader;
}

std::int64_t ZipReader::find(std::string_view name) const noexcept
{
    auto const found = m_index.find(name);
    return found == m_index.end() ? -1 : found->second;
}

Result<std::string> ZipReader::read(std::int64_t index, std::size_t cap) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_entries.size())
        return fail("no such ZIP entry");
    zip_file_t* file = zip_fopen_index(m_impl->archive, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr)
        return fail("cannot open ZIP entry " + m_entries[static_cast<std::size_t>(index)].name + ": "
            + archiveErrorText(m_impl->archive));
    // Grow as data really arrives instead of trusting the declared size.
    std::string bytes;
    bytes.reserve(std::min<std::uint64_t>(m_entries[static_cast<std::size_t>(index)].declaredSize, cap) + 1);
    char buffer[65536];
    Result<std::string> result;
    while (bytes.size() <= cap) {
        std::size_t want = std::min<std::size_t>(sizeof buffer, cap + 1 - bytes.size());
        zip_int64_t got = zip_fread(file, buffer, want);
        if (got < 0) {
            std::string text = zip_error_strerror(zip_file_get_error(file));
            zip_fclose(file);
            return fail("cannot read ZIP entry " + m_entries[static_cast<std::size_t>(index)].name + ": " + text);
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    zip_fclose(file);
    return bytes;
}

} // namespace trovefold::backup
