// temp_dir.cpp: temporary folders for tests.
#include "tests/support/temp_dir.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace trovefold::testing {

std::vector<std::filesystem::path> temporariesOf(std::filesystem::path const& path)
{
    std::vector<std::filesystem::path> found;
    std::string const prefix = path.filename().string() + ".tmp";
    std::error_code ignored;
    for (auto const& entry : std::filesystem::directory_iterator(path.parent_path(), ignored)) {
        if (entry.path().filename().string().starts_with(prefix))
            found.push_back(entry.path());
    }
    return found;
}

FailingWrites::FailingWrites()
{
    rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    m_soft = limit.rlim_cur;
    m_previous = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = 0;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        ADD_FAILURE() << "setrlimit(RLIMIT_FSIZE) failed";
}

FailingWrites::~FailingWrites()
{
    rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = m_soft;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, m_previous);
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "trovefold-test-XXXXXX").string();
    char const* made = ::mkdtemp(pattern.data());
    if (made == nullptr)
        ADD_FAILURE() << "mkdtemp failed";
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them writable so that removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
        it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(
                it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(m_path, ignored);
}

void writeTextFile(std::filesystem::path const& path, std::string_view content)
{
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        ADD_FAILURE() << "cannot write " << path;
}

std::string readTextFile(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace trovefold::testing
