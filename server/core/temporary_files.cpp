// temporary_files.cpp: a private scratch folder removed with its owner, and files that have no name once opened.
#include "server/core/temporary_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "server/core/files.h"

namespace trovefold::files {

Result<TemporaryFolder> TemporaryFolder::create(std::filesystem::path const& parent, std::string_view prefix)
{
    TF_TRY(createDirectories(parent));
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail(Error::fromErrno("mkdtemp " + pattern, errno));
    return TemporaryFolder(std::filesystem::path(pattern));
}

TemporaryFolder::TemporaryFolder(TemporaryFolder&& other) noexcept : m_path(std::move(other.m_path))
{
    other.m_path.clear();
}

TemporaryFolder::~TemporaryFolder()
{
    if (m_path.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

Result<UniqueFd> openAndUnlink(std::filesystem::path const& path)
{
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return fail(Error::fromErrno("open " + path.string(), errno));
    if (::unlink(path.c_str()) != 0)
        return fail(Error::fromErrno("unlink " + path.string(), errno));
    return file;
}

Result<UniqueFd> createAnonymousFile(std::filesystem::path const& folder)
{
    TF_TRY(createDirectories(folder));
    std::string pattern = (folder / "upload-XXXXXX").string();
    UniqueFd file(::mkostemp(pattern.data(), O_CLOEXEC));
    if (file.get() < 0)
        return fail(Error::fromErrno("mkstemp " + pattern, errno));
    if (::unlink(pattern.c_str()) != 0)
        return fail(Error::fromErrno("unlink " + pattern, errno));
    return file;
}

} // namespace trovefold::files
