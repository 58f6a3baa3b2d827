#include "server/backup/zip_archive.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <list>

namespace trovefold::backup {

namespace {

std::string zipErrorText(zip_error_t* error)
{
    std::string text = zip_error_strerror(error);
    return text;
}

std::string archiveErrorText(zip_t* archive)
{
    return zip_strerror(archive);
}

} // namespace

struct ZipWriter::Impl {
    zip_source_t* source = nullptr; // the in-memory archive; kept alive across zip_close
    zip_t* archive = nullptr;
    std::time_t modified = 0;
    std::list<std::string> pending; // entry bytes libzip reads only at zip_close
    Result<> status;
    bool finished = false;

    ~Impl()
    {
        if (archive != nullptr)
            zip_discard(archive);
        if (source != nullptr)
            zip_source_free(source);
    }
};

ZipWriter::ZipWriter(std::time_t modified) : m_impl(std::make_unique<Impl>())
{
    m_impl->modified = modified;
    zip_error_t error;
    zip_error_init(&error);
    m_impl->source = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (m_impl->source == nullptr) {
        m_impl->status = fail("cannot create ZIP buffer: " + zipErrorText(&error));
        zip_error_fini(&error);
        return;
    }
    m_impl->archive = zip_open_from_source(m_impl->source, ZIP_TRUNCATE, &error);
    if (m_impl->archive == nullptr) {
        m_impl->status = fail("cannot create ZIP archive: " + zipErrorText(&error));
        zip_error_fini(&error);
        return;
    }
    zip_source_keep(m_impl->source); // zip_close must not free the buffer we read the archive from
    zip_error_fini(&error);
}

ZipWriter::~ZipWriter() = default;

Result<> ZipWriter::add(std::string_view name, std::string bytes)
{
    if (!m_impl->status)
        return m_impl->status;
    if (m_impl->finished)
        return fail("ZIP archive already finished");
    std::string& kept = m_impl->pending.emplace_back(std::move(bytes));
    zip_source_t* data = zip_source_buffer(m_impl->archive, kept.data(), kept.size(), 0);
    if (data == nullptr)
        return fail("cannot add ZIP entry " + std::string(name) + ": " + archiveErrorText(m_impl->archive));
    zip_int64_t index = zip_file_add(m_impl->archive, std::string(name).c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(data);
        return fail("cannot add ZIP entry " + std::string(name) + ": " + archiveErrorText(m_impl->archive));
    }
    auto const entry = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(m_impl->archive, entry, ZIP_CM_DEFLATE, 0) != 0
        || zip_file_set_mtime(m_impl->archive, entry, m_impl->modified, 0) != 0)
        return fail("cannot prepare ZIP entry " + std::string(name) + ": " + archiveErrorText(m_impl->archive));
    return {};
}

Result<std::string> ZipWriter::finish()
{
    if (!m_impl->status)
        return std::unexpected(m_impl->status.error());
    if (m_impl->finished)
        return fail("ZIP archive already finished");
    m_impl->finished = true;
    if (zip_close(m_impl->archive) != 0) {
        std::string text = archiveErrorText(m_impl->archive);
        return fail("cannot write ZIP archive: " + text);
    }
    m_impl->archive = nullptr;
    m_impl->pending.clear();

    zip_source_t* source = m_impl->source;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(source, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0)
        return fail("cannot read ZIP archive size");
    if (zip_source_open(source) != 0)
        return fail("cannot read ZIP archive back");
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(stat.size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        zip_int64_t got = zip_source_read(source, bytes.data() + done, bytes.size() - done);
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    zip_source_close(source);
    if (done != bytes.size())
        return fail("cannot read ZIP archive back");
    return bytes;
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
        if (zip_file_get_external_attributes(archive, entry, 0, &system, &attributes) == 0
            && system == ZIP_OPSYS_UNIX)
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
